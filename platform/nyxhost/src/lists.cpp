/* The host's list functions over singly linked nodes (see list_nodes.cpp).
 * Lists are not locked: like the device's host, each list belongs to whoever
 * holds its head, and callers serialise changes to one list.
 *
 * While lists relocate, a change to a non-empty list moves every node it
 * writes to a new allocation, as a host that keeps its bookkeeping in the
 * head node would: an append the head and the last node, whose next it
 * sets; a remove the head of the result and the node before the removed
 * one. The link to a moved node is rewritten in place. */
#include "call_counter.h"
#include "failure_injection.h"
#include "host_choices.h"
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

/* Room for the two nodes a change may move, both or neither. */
struct move_room {
    void *head = nullptr;
    void *written = nullptr;

    bool take()
    {
        head = list_node_room();
        written = list_node_room();
        if (head != nullptr && written != nullptr) {
            return true;
        }
        give_back();
        return false;
    }
    void give_back()
    {
        list_node_room_return(head);
        list_node_room_return(written);
        head = written = nullptr;
    }
};

/* Moves head and written (which may be head) into room, relinking the node
 * before written; returns the new head. */
nyx_list *move_written(nyx_list *head, nyx_list *written, move_room &room)
{
    nyx_list *before = nullptr;
    for (nyx_list *node = head; node != written; node = list_next(node)) {
        before = node;
    }
    nyx_list *new_head = list_node_move(head, room.head);
    room.head = nullptr;
    if (written != head) {
        // The node before written is the moved head itself or one in place.
        nyx_list *link = before == head ? new_head : before;
        set_next(link, list_node_move(written, room.written));
        room.written = nullptr;
    }
    room.give_back();
    return new_head;
}

nyx_list *append_in_place(nyx_list *list, nyx_list *node)
{
    set_next(last_node(list), node);
    return list;
}

/* Out of line, so that a host keeping its nodes in place pays nothing for
 * the moves on its own path (the same for remove_relocating). */
__attribute__((noinline)) nyx_list *append_relocating(nyx_list *list, nyx_list *node)
{
    move_room room;
    if (!room.take()) {
        list_node_release(node);
        return nullptr;
    }
    nyx_list *last = last_node(list);
    set_next(last, node);
    return move_written(list, last, room);
}

/* The first node holding data, with the node before it in *before (nullptr
 * for the head); nullptr when none holds it. */
nyx_list *find_node(nyx_list *list, const void *data, nyx_list **before)
{
    *before = nullptr;
    for (nyx_list *node = list; node != nullptr; *before = node, node = list_next(node)) {
        if (node->data == data) {
            return node;
        }
    }
    return nullptr;
}

/* Unlinks node, found after before, and gives it back; returns the head. */
nyx_list *unlink_node(nyx_list *head, nyx_list *before, nyx_list *node)
{
    nyx_list *after = list_next(node);
    if (before == nullptr) {
        head = after;
    } else {
        set_next(before, after);
    }
    list_node_release(node);
    return head;
}

/* As unlink_node, then the moves. The room for them is taken before the
 * node is freed, so a moved node never takes the removed one's place; out of
 * memory, the nodes stay where they are. */
__attribute__((noinline)) nyx_list *remove_relocating(nyx_list *head, nyx_list *before,
                                                      nyx_list *node)
{
    move_room room;
    if (list_next(head) == nullptr || !room.take()) {
        return unlink_node(head, before, node);
    }
    head = unlink_node(head, before, node);
    return move_written(head, before != nullptr ? before : head, room);
}

/* The answers a traverse was given, as much as any rule asks of them. */
struct traverse_answers {
    int32_t given = 0;
    int32_t zeros = 0;
    bool first_zero = false;
    bool last_zero = false;

    void note(bool zero)
    {
        if (given == 0) {
            first_zero = zero;
        }
        given++;
        zeros += zero ? 1 : 0;
        last_zero = zero;
    }

    bool fail(nyx_host_traverse_rule rule) const
    {
        switch (rule) {
        case NYX_HOST_TRAVERSE_FAILS_ON_LAST_ZERO: return last_zero;
        case NYX_HOST_TRAVERSE_FAILS_ON_FIRST_ZERO: return first_zero;
        case NYX_HOST_TRAVERSE_FAILS_WHEN_ALL_ZERO: return zeros == given;
        case NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO: break;
        }
        return zeros != 0;
    }
};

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
    if (node == nullptr || list == nullptr) {
        return node;
    }
    return nyxhost::lists_relocate() ? nyxhost::append_relocating(list, node)
                                     : nyxhost::append_in_place(list, node);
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

/* The next node is read before each callback, as hosts commonly do. */
NYX_STANDIN_API int32_t nyx_list_traverse(nyx_list *list, nyx_list_traverse_fn fn, void *user_data)
{
    count_call(NYX_HOST_CALL_LIST_TRAVERSE);
    if (list == nullptr) {
        return nyxhost::traverse_empty_result();
    }
    const bool stops_at_zero = nyxhost::traverse_stops_at_zero();
    const nyx_host_traverse_rule rule = nyxhost::traverse_rule();
    nyxhost::traverse_answers answers;
    for (nyx_list *node = list; node != nullptr;) {
        nyx_list *next = list_next(node);
        const bool zero = fn == nullptr || fn(node->data, user_data) == 0;
        answers.note(zero);
        if (zero && stops_at_zero) {
            break;
        }
        node = next;
    }
    return answers.fail(rule) ? NYX_FALSE : NYX_TRUE;
}

NYX_STANDIN_API nyx_list *nyx_list_remove(nyx_list *list, void *data)
{
    count_call(NYX_HOST_CALL_LIST_REMOVE);
    nyx_list *before = nullptr;
    nyx_list *node = nyxhost::find_node(list, data, &before);
    if (node == nullptr) {
        return list;
    }
    return nyxhost::lists_relocate() ? nyxhost::remove_relocating(list, before, node)
                                     : nyxhost::unlink_node(list, before, node);
}

NYX_STANDIN_API int32_t nyx_list_free_list(nyx_list *list)
{
    count_call(NYX_HOST_CALL_LIST_FREE_LIST);
    nyxhost::list_free_all(list);
    return 0;
}
