/* The library's own per-port state, kept out of the exported
 * base_port_private so that derived modules see only the fields they may
 * read. base_port_create allocates both records in one zero-filled block,
 * the exported one first, so the internal one is reached from it by address
 * alone; that holds because every base_port_private comes from there. */
#pragma once

#include "base_port.h"
#include "common/atomics.h"
#include "common/mutex_lock.h"
#include "common/spinning_lock.h"

namespace orvid {

struct link_list_version; /* stream/link_lists.h */
struct module_internal;   /* frame/module_internal.h */

/* The slots' lock-free protocol, stated here once; the code that keeps it
 * (stream/slot_mirror.h, stream/slot_guard.h, stream/link_lists.h) points
 * here, and its atomics and locks go through common/atomics.h.
 *
 * The event paths read a port's slots with no lock, from the mirror below;
 * the exported slots (stream_info, int_link_list, int_link_count) are read
 * by reconfiguration only, under links_lock.
 *  - Changes: every change of the slots is made under links_lock, through
 *    SlotLock or PairSlotLock, which make slot_sequence odd on taking the
 *    lock and even again on letting it go; meanwhile the writer mirrors each
 *    change of a slot's stream_info (its identity, its bit in held_slots)
 *    and of its int_link_list. A hold that changes nothing (SlotReadLock)
 *    leaves slot_sequence alone: it publishes nothing a reader could miss.
 *  - Reading: a walk registers in walkers_less_one first, then reads
 *    slot_sequence, the mirror, and slot_sequence again. Even and unchanged,
 *    its reading is one state of the slots; otherwise it reads the mirror
 *    again under links_lock, from nothing. The odd store of a change and the
 *    registration are in one total order with the writer's look at the
 *    walkers and the walk's first read of slot_sequence: of the two, one
 *    sees the other.
 *  - Lists: a published link list is never changed in place. A change builds
 *    the new list, publishes it in the slot and the mirror, and frees the old
 *    one at once when it saw no walker registered (a walk registering later
 *    sees the count odd, or the new list); otherwise the old list waits in
 *    retired_links, a chain of the records the lists were built in, so that
 *    retiring one needs no memory.
 *  - Ending a walk: the walk that leaves no walk registered and sees
 *    retired_links non-empty frees them under links_lock, unless a new walk
 *    has registered meanwhile; a change that retires a list and then finds
 *    no walker left frees it itself. Of a walk ending and a list being
 *    retired at once, one sees the other, so nothing retired is left behind.
 * The host's stream_info, valid only until release, is never read this
 * way. */
struct port_internal {
    explicit port_internal(pthread_mutex_t &exported_pending_lock)
        : pending_lock(exported_pending_lock)
    {
        store(&walkers_less_one, -1, Order::relaxed); /* no walk: not shared yet */
    }

    /* Guards the slots' stream_info, int_link_list and int_link_count, the
     * port's caps payload and retired_links, whoever changes them. Taken
     * after the port's lock by reserve, release and linking; alone by the
     * event paths (to read the mirror again, to free retired lists) and by
     * the lookups. Nothing is taken while it is held but, in address order,
     * the same lock of one other port. Never held while sending. */
    Mutex links_lock;
    /* Walks of the slots' link lists now under way, with no lock held, less
     * one: -1 with none (set at construction), so that a walk's registration
     * tells by its result being zero, with no further comparison, that it is
     * the only one. */
    Atomic<int32_t> walkers_less_one;
    /* The records of lists retired while walks were on them (stream/
     * link_lists.h). Changed only under links_lock; read outside it only as a
     * hint, checked again under it. */
    Atomic<link_list_version *> retired_links GUARDED_BY(links_lock);
    /* The record of each slot's published int_link_list, with the lists a
     * removal will publish; NULL with an empty list. */
    link_list_version *slot_versions[BASE_PORT_MAX_STREAMS] GUARDED_BY(links_lock) = {};

    /* The mirror the event paths read. */
    Atomic<uint32_t> slot_sequence;
    Atomic<uint32_t> held_slots; /* bit i: streams[i] holds a stream */
    Atomic<uint32_t> slot_identity[BASE_PORT_MAX_STREAMS];
    Atomic<nyx_list *> slot_links[BASE_PORT_MAX_STREAMS];

    /* The exported record's pending_lock, named for the analysis: it guards
     * pending_acks and pending_ack_count there.
     * Taken spinning briefly when contended (common/spinning_lock.h). Kept
     * apart from walkers_less_one, which every event path writes, so that threads
     * acknowledging a sink port's buffers do not read it from the line its
     * diverting thread keeps changing. */
    SpinningMutexRef pending_lock;

    /* Times ext_unlink_func parted the port from its peer, so that a divert
     * can tell a send that failed because the receiver went meanwhile. */
    Atomic<uint32_t> peer_partings;

    /* The module base_module_init made the port for, or NULL; its count of
     * live ports falls when the port is destroyed. */
    module_internal *owner = nullptr;
};

/* The block base_port_create allocates for one port. */
struct port_records {
    base_port_private exported;
    port_internal internal;
};

inline port_internal *internal_of(base_port_private *priv)
{
    return &reinterpret_cast<port_records *>(priv)->internal;
}

inline port_internal *internal_of(const nyx_port *port) { return internal_of(port->port_private); }

} // namespace orvid
