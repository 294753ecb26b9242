/* Publishing, walking and retiring the slots' link lists; see link_lists.h. */
#include "stream/link_lists.h"

#include "common/host_list.h"
#include "common/port_internal.h"
#include "stream/slot_guard.h"

namespace orvid {
namespace {

/* The walker count and retired_links are read and written in one total
 * order (sequentially consistent), so that of a walk ending and a list being
 * retired at once, one of the two always sees the other. */
int32_t walkers(const port_internal *internal)
{
    return __atomic_load_n(&internal->link_walkers, __ATOMIC_SEQ_CST);
}

nyx_list *retired_of(const port_internal *internal)
{
    return __atomic_load_n(&internal->retired_links, __ATOMIC_SEQ_CST);
}

/* With no walker left. */
void free_retired_now(port_internal *internal) REQUIRES(internal->links_lock)
{
    nyx_list *retired = retired_of(internal);
    for_each_list_data(retired, [](void *list) { nyx_list_free_list(static_cast<nyx_list *>(list)); });
    nyx_list_free_list(retired);
    __atomic_store_n(&internal->retired_links, nullptr, __ATOMIC_SEQ_CST);
}

/* A walk registers under the slot lock, so with no walker now nobody can
 * reach the list any more. */
void retire(port_internal *internal, nyx_list *list) REQUIRES(internal->links_lock)
{
    if (list == nullptr)
        return;
    if (walkers(internal) == 0) {
        nyx_list_free_list(list);
        return;
    }
    nyx_list *retired = nyx_list_append(retired_of(internal), list, nullptr, nullptr);
    /* Without a node to keep it in, the list stays unfreed rather than being
     * pulled from under a walk. */
    if (retired == nullptr)
        return;
    __atomic_store_n(&internal->retired_links, retired, __ATOMIC_SEQ_CST);
    if (walkers(internal) == 0) /* the last walk ended before it could see it */
        free_retired_now(internal);
}

/* A copy of list without skip (NULL keeps every element), then with add
 * appended (unless NULL). NULL with *ok false when a node could not be made. */
nyx_list *rebuilt(nyx_list *list, void *skip, void *add, bool *ok)
{
    nyx_list *copy = nullptr;
    *ok = true;
    auto append = [&](void *data) {
        if (!*ok)
            return;
        nyx_list *grown = nyx_list_append(copy, data, nullptr, nullptr);
        if (grown == nullptr) {
            nyx_list_free_list(copy);
            copy = nullptr;
            *ok = false;
            return;
        }
        copy = grown;
    };
    for_each_list_data(list, [&](void *data) {
        if (data != skip)
            append(data);
    });
    if (add != nullptr)
        append(add);
    return copy;
}

void publish(port_internal *internal, base_port_stream_data *slot, nyx_list *list, int32_t count)
    REQUIRES(internal->links_lock)
{
    nyx_list *old = slot->int_link_list;
    slot->int_link_list = list;
    slot->int_link_count = count;
    retire(internal, old);
}

} // namespace

LinkListWalk::LinkListWalk(nyx_port *port, uint32_t identity) : internal_(internal_of(port))
{
    SlotLock lock(port);
    base_port_stream_data *slot = find_slot(port->port_private, identity);
    if (slot == nullptr)
        return;
    found_ = true;
    list_ = slot->int_link_list;
    __atomic_add_fetch(&internal_->link_walkers, 1, __ATOMIC_SEQ_CST);
}

LinkListWalk::~LinkListWalk()
{
    if (!found_)
        return;
    const bool last = __atomic_sub_fetch(&internal_->link_walkers, 1, __ATOMIC_SEQ_CST) == 0;
    if (!last || retired_of(internal_) == nullptr)
        return;
    /* Lists retired while this walk ran: free them unless a new walk has
     * begun meanwhile (then the last walk to end frees them). */
    MutexLock lock(internal_->links_lock);
    if (walkers(internal_) == 0)
        free_retired_now(internal_);
}

bool add_link(nyx_port *owner, base_port_stream_data *slot, nyx_port *linked)
{
    bool ok = false;
    nyx_list *list = rebuilt(slot->int_link_list, nullptr, linked, &ok);
    if (ok)
        publish(internal_of(owner), slot, list, slot->int_link_count + 1);
    return ok;
}

bool remove_link(nyx_port *owner, base_port_stream_data *slot, nyx_port *linked)
{
    bool ok = false;
    nyx_list *list = rebuilt(slot->int_link_list, linked, nullptr, &ok);
    if (ok)
        publish(internal_of(owner), slot, list, slot->int_link_count - 1);
    return ok;
}

void drop_links(nyx_port *owner, base_port_stream_data *slot)
{
    publish(internal_of(owner), slot, nullptr, 0);
}

void free_retired_links(nyx_port *port)
{
    MutexLock lock(internal_of(port)->links_lock);
    free_retired_now(internal_of(port));
}

} // namespace orvid
