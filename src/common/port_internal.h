/* The library's own per-port state, kept out of the exported
 * base_port_private so that derived modules see only the fields they may
 * read. base_port_create allocates both records in one zero-filled block,
 * the exported one first, so the internal one is reached from it by address
 * alone; that holds because every base_port_private comes from there. */
#pragma once

#include "base_port.h"
#include "common/mutex_lock.h"

namespace orvid {

struct link_list_version; /* stream/link_lists.h */

struct port_internal {
    /* Guards the slots' stream_info, int_link_list and int_link_count, the
     * port's caps payload and retired_links, whoever changes them. A leaf:
     * taken after the port's lock, and nothing is taken while it is held but,
     * in address order, the same lock of one other port. Never held while
     * sending. */
    Mutex links_lock;
    /* The exported record's pending_lock, named for the analysis: it guards
     * pending_acks and pending_ack_count there and drain_generation here. */
    MutexRef pending_lock;
    /* Drains of pending_acks so far; how a divert in flight reads it is
     * stated with the pending-ack protocol (stream/pending_ack.h). */
    uint32_t drain_generation GUARDED_BY(pending_lock);
    /* Event paths walking one of the slots' link lists now, with no lock
     * held, less one: -1 with none (base_port_create sets it), so that a
     * walk's registration tells by its result being zero, with no further
     * comparison, that it is the only one. Changed atomically. A published
     * link list is never changed in place: a change publishes a new list,
     * and the old one waits in retired_links (a chain of the records the
     * lists were built in) until no walk is left. retired_links changes only under links_lock; its
     * atomic reads outside the lock are a hint, checked again under it. */
    int32_t walkers_less_one;
    link_list_version *retired_links GUARDED_BY(links_lock);
    /* The record of each slot's published int_link_list, with the lists a
     * removal will publish; NULL with an empty list. */
    link_list_version *slot_versions[BASE_PORT_MAX_STREAMS] GUARDED_BY(links_lock);

    /* The slots as the event paths read them, with no lock. Every field
     * below is read and written only atomically. Writers hold links_lock
     * (through SlotLock or PairSlotLock, which make slot_sequence odd on
     * taking the lock and even again on letting it go) and mirror here each
     * change of a slot's stream_info (its identity, and its bit in
     * held_slots) and of its int_link_list. A reader registers in
     * walkers_less_one first, then reads an even slot_sequence, the mirror,
     * and slot_sequence again: equal, its reading is one state of the slots,
     * and every list it read stays valid until it leaves walkers_less_one (a
     * writer that could have missed its registration had made slot_sequence odd
     * before looking, which the reader sees). Otherwise it reads under
     * links_lock. The host's stream_info, valid only until release, is never
     * read this way. */
    uint32_t slot_sequence;
    uint32_t held_slots; /* bit i: streams[i] holds a stream */
    uint32_t slot_identity[BASE_PORT_MAX_STREAMS];
    nyx_list *slot_links[BASE_PORT_MAX_STREAMS];

    /* The event being delivered at the port by a delivery that registered
     * there alone (its walk found no other: see event/arrivals.h): the
     * delivering thread (0 when none), the record, its type and module event
     * type. Written by that delivery only, while it is the port's only one or
     * before any other began; read and written only atomically (relaxed):
     * only the writing thread acts on finding itself here. */
    uintptr_t solo_thread;
    nyx_event *solo_event;
    int32_t solo_type;
    int32_t solo_module_event_type;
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
