/* Publishing, walking and retiring the slots' link lists; see link_lists.h
 * and the protocol in port_internal.h. */
#include "stream/link_lists.h"

#include <cstdlib>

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
    return load(&internal->walkers_less_one, Order::seq_cst) + 1;
}

link_list_version *retired_of(const port_internal *internal)
{
    return load(&internal->retired_links, Order::seq_cst);
}

void set_retired(port_internal *internal, link_list_version *retired)
{
    store(&internal->retired_links, retired, Order::seq_cst);
}

/* With no walker left. */
void free_retired_now(port_internal *internal) REQUIRES(internal->links_lock)
{
    free_link_list_versions(retired_of(internal));
    set_retired(internal, nullptr);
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

void free_link_list_versions(link_list_version *chain)
{
    while (chain != nullptr) {
        link_list_version *next = chain->next;
        free_link_list_versions(chain->variants);
        nyx_list_free_list(chain->list);
        std::free(chain);
        chain = next;
    }
}

/* The slot lock's hold made the slot sequence odd before this look at the
 * walkers: a walk that registers after it finds the sequence odd and reads
 * under the lock, or finds it even again with the new list published. Either
 * way it never reads the old list, so with no walker now the old list can be
 * freed at once. */
void retire_links(port_internal *internal, link_list_version *old)
{
    if (old == nullptr)
        return;
    if (walkers(internal) == 0) {
        old->next = nullptr;
        free_link_list_versions(old);
        return;
    }
    old->next = retired_of(internal);
    set_retired(internal, old);
    if (walkers(internal) == 0) /* the last walk ended before it could see it */
        free_retired_now(internal);
}

void free_retired_links(nyx_port *port)
{
    MutexLock lock(internal_of(port)->links_lock);
    free_retired_now(internal_of(port));
}

} // namespace orvid
