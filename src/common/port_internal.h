/* The library's own per-port state, kept out of the exported
 * base_port_private so that derived modules see only the fields they may
 * read. base_port_create allocates both records in one zero-filled block,
 * the exported one first, so the internal one is reached from it by address
 * alone; that holds because every base_port_private comes from there. */
#pragma once

#include <cstddef>

#include "base_port.h"
#include "common/atomics.h"
#include "common/mutex_lock.h"
#include "common/spinning_lock.h"

namespace orvid {

struct module_internal; /* frame/module_internal.h */

/* The slots' lock-free protocol, stated here once; the code that keeps it
 * (stream/slot_mirror.h, stream/slot_guard.h, stream/link_lists.h,
 * stream/link_list_change.h) points here, and its atomics and locks go
 * through common/atomics.h.
 *
 * The event paths read a port's slots with no lock, from the mirror below;
 * the exported slots (stream_info, int_link_list, int_link_count) are read
 * by reconfiguration only, under links_lock.
 *  - Changes: every change of the slots is made under links_lock, through
 *    SlotLock or PairSlotLock, which make slot_sequence odd on taking the
 *    lock and even again on letting it go; meanwhile the writer mirrors each
 *    change of a slot's stream_info (its identity, its bit in held_slots)
 *    and of its link list (head, length, marks). A hold that changes
 *    nothing (SlotReadLock) leaves slot_sequence alone: it publishes nothing
 *    a reader could miss.
 *  - Reading: a walk registers in walkers first, then reads
 *    slot_sequence, the mirror, and slot_sequence again. Even and unchanged,
 *    its reading is one state of the slots; otherwise it reads the mirror
 *    again under links_lock, from nothing. The odd store of a change and the
 *    registration are in one total order with the writer's look at the
 *    walkers and the walk's first read of slot_sequence: of the two, one
 *    sees the other.
 *  - Lists: a slot's list holds one node per link, changed in place. A link
 *    appends its node and then publishes the longer length; a walk visits
 *    only the nodes of the length it read and never reads the next entry of
 *    its last one, which is all an append writes. An unlink publishes a
 *    removal mark on the node's position, which walks skip; the node itself
 *    is removed in place (with every other marked node of the port) by the
 *    change itself when it saw no walker registered after its odd store,
 *    else by the last walk to leave or by the next change that sees none.
 *    Nothing of this needs memory; only a link past the mirrored marks may
 *    allocate (link_lists.h says what happens there).
 *  - Ending a walk: the walk that leaves no walk registered and sees
 *    marked_slots non-empty removes the marked nodes in a change of its own,
 *    unless a new walk has registered meanwhile; a change that marks and
 *    then finds no walker left removes them itself. Of a walk ending and a
 *    node being marked at once, one sees the other, so no marked node is
 *    left behind.
 * The host's stream_info, valid only until release, is never read this
 * way. */
struct port_internal {
    explicit port_internal(pthread_mutex_t &exported_pending_lock)
        : pending_lock(exported_pending_lock)
    {
    }

    /* Walks of the slots' link lists now under way, with no lock held. */
    Atomic<int32_t> walkers;

    /* The mirror the event paths read. A slot's links are its list's head
     * node, the number of nodes in it and their removal marks: bit i (i below
     * kMirroredMarks) for the node at position i, the top bit for any marked
     * node past them (stream/link_lists.h). Its list stays published while
     * marked nodes are left, also after the slot is freed. */
    Atomic<uint32_t> slot_sequence;
    Atomic<uint32_t> held_slots; /* bit i: streams[i] holds a stream */
    Atomic<uint32_t> slot_identity[BASE_PORT_MAX_STREAMS];
    Atomic<nyx_list *> slot_links[BASE_PORT_MAX_STREAMS];
    Atomic<uint32_t> slot_length[BASE_PORT_MAX_STREAMS];
    Atomic<uint32_t> slot_marks[BASE_PORT_MAX_STREAMS];
    /* Bit i: slot i's list has marked nodes. Changed only under links_lock;
     * read outside it only as a hint, checked again under it. */
    Atomic<uint32_t> marked_slots;

    /* Guards the slots' stream_info, int_link_list and int_link_count, the
     * port's caps payload and the marks past the mirrored ones, whoever
     * changes them. Taken after the port's lock by reserve, release and
     * linking; alone by the event paths (to read the mirror again, to read a
     * mark past the mirrored ones, to remove marked nodes) and by the
     * lookups. Nothing is taken while it is held but, in address order, the
     * same lock of one other port. Never held while sending. */
    Mutex links_lock;
    /* The removal marks of each slot's nodes past the mirrored ones, bit j
     * of word w for position kMirroredMarks + 32 * w + j; grown by the links
     * that need them, freed with the nodes. */
    uint32_t *overflow_marks[BASE_PORT_MAX_STREAMS] GUARDED_BY(links_lock) = {};
    uint32_t overflow_words[BASE_PORT_MAX_STREAMS] GUARDED_BY(links_lock) = {};

    /* The exported record's pending_lock, named for the analysis: it guards
     * pending_acks and pending_ack_count there.
     * Taken spinning briefly when contended (common/spinning_lock.h). Kept
     * 64 bytes or more past walkers (the mirror and links_lock lie
     * between, on the 32-bit layout as on the 64-bit one), so that threads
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

/* The exported record whose internal one this is, found through the
 * pending_lock that lives in it. */
inline base_port_private *exported_of(port_internal *internal)
{
    return reinterpret_cast<base_port_private *>(
        reinterpret_cast<char *>(internal->pending_lock.native()) -
        offsetof(base_port_private, pending_lock));
}

} // namespace orvid
