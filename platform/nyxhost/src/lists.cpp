/* The host's list functions over singly linked nodes (see list_nodes.cpp).
 * Lists are not locked: like the device's host, each list belongs to whoever
 * holds its head, and callers serialise changes to one list. */
#include "call_counter.h"
#include "failure_injection.h"
#include "list_nodes.h"
#include "list_ops.h"
#include "standin_api.h"

namespace nyxhost {
namespace {

// Keeps next_count in step with next[0]: list_next decides by the count alone, so a pointer
// changed without it would hide the rest of the list or run past its end.
void set_next(nyx_list *node, nyx_list *next)
{
    node->next[0] = next;
    node->next_count = next != nullptr ? 1 : 0;
}

// list must not be null, as list_next reads it at once. The walk visits every node, so an append
// costs time in proportion to the list's length.
nyx_list *last_node(nyx_list *list)
{
    nyx_list *node = list;
    for (nyx_list *next = list_next(node); next != nullptr; next = list_next(node)) {
        node = next;
    }
    return node;
}

} // namespace

nyx_list *list_next(const nyx_list *node)
{
    return node->next_count != 0 ? node->next[0] : nullptr;
}

void list_free_all(nyx_list *list)
{
    while (list != nullptr) {
        // Read before the release, which may free the node or reuse its next[0] to chain it into
        // the thread's cache.
        nyx_list *next = list_next(list);
        list_node_release(list);
        list = next;
    }
}

} // namespace nyxhost

using nyxhost::count_call;
using nyxhost::list_next;

/* Returns the head, or NULL when no node could be made (the list is then
 * unchanged). */
NYX_STANDIN_API nyx_list *nyx_list_append(nyx_list *list, void *data, void *, void *)
{
    count_call(NYX_HOST_CALL_LIST_APPEND);
    if (nyxhost::injected_failure_due(nyxhost::injection_point::list_append)) {
        return nullptr;
    }
    nyx_list *node = nyxhost::list_node_make(data);
    // Covers two cases: with no node made this returns null and list is untouched; with an empty
    // list the new node is itself the head.
    if (node == nullptr || list == nullptr) {
        return node;
    }
    nyxhost::set_next(nyxhost::last_node(list), node);
    return list;
}

NYX_STANDIN_API nyx_list *nyx_list_find_custom(nyx_list *list, void *user_data,
                                               nyx_list_match_fn match)
{
    count_call(NYX_HOST_CALL_LIST_FIND_CUSTOM);
    if (match == nullptr) {
        return nullptr;
    }
    for (nyx_list *node = list; node != nullptr; node = list_next(node)) {
        // Any nonzero answer is a match, unlike a comparison function where 0 means equal.
        if (match(node->data, user_data) != 0) {
            return node;
        }
    }
    return nullptr;
}

NYX_STANDIN_API int32_t nyx_list_traverse(nyx_list *list, nyx_list_traverse_fn fn, void *user_data)
{
    count_call(NYX_HOST_CALL_LIST_TRAVERSE);
    for (nyx_list *node = list; node != nullptr; node = list_next(node)) {
        // A null fn fails only when there is a node to visit; an empty list gives NYX_TRUE either
        // way.
        if (fn == nullptr || fn(node->data, user_data) == 0) {
            return NYX_FALSE;
        }
    }
    return NYX_TRUE;
}

NYX_STANDIN_API nyx_list *nyx_list_remove(nyx_list *list, void *data)
{
    count_call(NYX_HOST_CALL_LIST_REMOVE);
    nyx_list *prev = nullptr;
    // Removes only the first node whose data pointer equals data: taking A from A, B, A returns B,
    // A.
    for (nyx_list *node = list; node != nullptr; prev = node, node = list_next(node)) {
        if (node->data != data) {
            continue;
        }
        nyx_list *after = list_next(node);
        if (prev == nullptr) {
            // The head itself goes, so the caller has to keep the returned pointer in place of the
            // old one.
            list = after;
        } else {
            nyxhost::set_next(prev, after);
        }
        nyxhost::list_node_release(node);
        break;
    }
    return list;
}

NYX_STANDIN_API int32_t nyx_list_free_list(nyx_list *list)
{
    count_call(NYX_HOST_CALL_LIST_FREE_LIST);
    nyxhost::list_free_all(list);
    return 0;
}
