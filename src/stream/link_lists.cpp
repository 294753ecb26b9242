/* Publishing, walking and retiring the slots' link lists; see link_lists.h
 * and the protocol in port_internal.h. */
#include "stream/link_lists.h"

#include "common/host_list.h"
#include "common/port_internal.h"
#include "stream/slot_guard.h"

namespace orvid {
namespace {

/* The walker count and retired_links are read and written in one total
 * order (sequentially consistent) with the walks' registration and leaving
 * and a change's odd count: so a change sees a walk that could read the old
 * list, and of a walk ending and a list being retired at once, one of the
 * two always sees the other. */
int32_t walkers(const port_internal *internal)
{
    return load(&internal->link_walkers, Order::seq_cst);
}

nyx_list *retired_of(const port_internal *internal)
{
    return load(&internal->retired_links, Order::seq_cst);
}

void set_retired(port_internal *internal, nyx_list *retired)
{
    store(&internal->retired_links, retired, Order::seq_cst);
}

/* With no walker left. */
void free_retired_now(port_internal *internal) REQUIRES(internal->links_lock)
{
    nyx_list *retired = retired_of(internal);
    for_each_list_data(retired,
                       [](void *list) { nyx_list_free_list(static_cast<nyx_list *>(list)); });
    nyx_list_free_list(retired);
    set_retired(internal, nullptr);
}

/* Runs under a hold of the slot lock, which made the slot sequence odd
 * before this look at the walkers: a walk that registers after it finds the
 * sequence odd and reads under the lock, or finds it even again once the new
 * list is published. Either way it never reads the old list, so with no
 * walker now the old list can be freed at once. Otherwise it is put among the
 * retired lists now, while a node for it can still be refused. False when it
 * cannot. */
bool retire_beforehand(port_internal *internal, nyx_list *old, bool *retired)
    REQUIRES(internal->links_lock)
{
    *retired = false;
    if (old == nullptr || walkers(internal) == 0)
        return true;
    nyx_list *list = nyx_list_append(retired_of(internal), old, nullptr, nullptr);
    if (list == nullptr)
        return false;
    set_retired(internal, list);
    *retired = true;
    return true;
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

} // namespace

void SlotsWalk::free_retired_after_walks(port_internal *internal)
{
    /* Unless a new walk has begun meanwhile: then the last walk to end frees
     * them. */
    MutexLock lock(internal->links_lock);
    if (walkers(internal) == 0)
        free_retired_now(internal);
}

LinkListChange::LinkListChange(nyx_port *owner, base_port_stream_data *slot)
    : internal_(internal_of(owner)), slot_(slot),
      index_(static_cast<int>(slot - owner->port_private->streams))
{
}

/* The members below run under the owner's slot lock, checked at construction. */
LinkListChange::~LinkListChange() NO_THREAD_SAFETY_ANALYSIS
{
    if (!built_)
        return;
    nyx_list_free_list(list_);
    if (old_retired_) {
        nyx_list *retired = nyx_list_remove(retired_of(internal_), slot_->int_link_list);
        set_retired(internal_, retired);
    }
}

bool LinkListChange::keep_built(nyx_list *list, bool ok, int32_t count) NO_THREAD_SAFETY_ANALYSIS
{
    if (!ok || !retire_beforehand(internal_, slot_->int_link_list, &old_retired_)) {
        nyx_list_free_list(list);
        return false;
    }
    list_ = list;
    count_ = count;
    built_ = true;
    return true;
}

bool LinkListChange::build_with(nyx_port *linked)
{
    bool ok = false;
    nyx_list *list = rebuilt(slot_->int_link_list, nullptr, linked, &ok);
    return keep_built(list, ok, slot_->int_link_count + 1);
}

bool LinkListChange::build_without(nyx_port *linked)
{
    bool ok = false;
    nyx_list *list = rebuilt(slot_->int_link_list, linked, nullptr, &ok);
    return keep_built(list, ok, slot_->int_link_count - 1);
}

bool LinkListChange::build_empty() { return keep_built(nullptr, true, 0); }

void LinkListChange::publish() NO_THREAD_SAFETY_ANALYSIS
{
    if (!built_)
        return;
    nyx_list *old = slot_->int_link_list;
    slot_->int_link_list = list_;
    slot_->int_link_count = count_;
    mirror_links(internal_, index_, list_);
    built_ = false;
    if (!old_retired_)
        nyx_list_free_list(old);
    else if (walkers(internal_) == 0) /* the last walk ended before it could see it */
        free_retired_now(internal_);
}

void free_retired_links(nyx_port *port)
{
    MutexLock lock(internal_of(port)->links_lock);
    free_retired_now(internal_of(port));
}

} // namespace orvid
