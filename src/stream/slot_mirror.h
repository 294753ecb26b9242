/* Writing and reading the slots' mirror in the library's port record, as the
 * protocol in port_internal.h says: the writers' side, used under the slot
 * lock, and the readers' consistent reading, for walks already registered. */
#pragma once

#include "common/atomics.h"
#include "common/mutex_lock.h"
#include "common/port_internal.h"

namespace orvid {

/* Odd from here: a walk registering now reads under the lock. */
inline void begin_slot_change(port_internal *internal)
{
    /* Relaxed read: only holders of the slot lock write the count. */
    const uint32_t even = load(&internal->slot_sequence, Order::relaxed);
    /* In one total order with the walks' registration and the writer's later
     * look at the walkers: a walk the writer misses sees the count odd. */
    store(&internal->slot_sequence, even + 1, Order::seq_cst);
}

inline void end_slot_change(port_internal *internal)
{
    const uint32_t odd = load(&internal->slot_sequence, Order::relaxed);
    /* Release: a reader that sees the count even again sees every change. */
    store(&internal->slot_sequence, odd + 1, Order::release);
}

/* The mirror's stores are releases and its loads acquires: a reader that
 * sees a stored value sees the count made odd before it, and so reads the
 * mirror again; and a list it sees published is seen built. */
inline void mirror_held(port_internal *internal, int index, uint32_t identity)
{
    store(&internal->slot_identity[index], identity, Order::release);
    or_fetch(&internal->held_slots, 1u << index, Order::release);
}

inline void mirror_free(port_internal *internal, int index)
{
    and_fetch(&internal->held_slots, ~(1u << index), Order::release);
}

/* A slot's links as the mirror holds them: see port_internal.h. */
struct MirroredLinks {
    nyx_list *list;
    uint32_t length; /* nodes, marked ones included */
    uint32_t marks;
};

/* The length is stored after the head and the marks: a reader that sees a
 * length sees the nodes the append that made it built, and the marks stored
 * with them. */
inline void mirror_links(port_internal *internal, int index, const MirroredLinks &links)
{
    store(&internal->slot_links[index], links.list, Order::release);
    store(&internal->slot_marks[index], links.marks, Order::release);
    store(&internal->slot_length[index], links.length, Order::release);
}

inline uint32_t mirrored_held(const port_internal *internal)
{
    return load(&internal->held_slots, Order::acquire);
}

inline uint32_t mirrored_identity(const port_internal *internal, int index)
{
    return load(&internal->slot_identity[index], Order::acquire);
}

inline MirroredLinks mirrored_links(const port_internal *internal, int index)
{
    MirroredLinks links;
    links.length = load(&internal->slot_length[index], Order::acquire);
    links.list = load(&internal->slot_links[index], Order::acquire);
    links.marks = load(&internal->slot_marks[index], Order::acquire);
    return links;
}

/* Runs read() over one state of the slots: without a lock when no change
 * overlapped it, else again under the slot lock. read() may run twice, so it
 * must set everything it reports from nothing each time: a result left from
 * the discarded first reading would mix two states of the slots. */
template <typename Read>
void read_slot_mirror(port_internal *internal, Read &&read) EXCLUDES(internal->links_lock)
{
    /* In one total order with the walk's registration before it and a
     * change's odd store: see begin_slot_change. */
    const uint32_t before = load(&internal->slot_sequence, Order::seq_cst);
    if ((before & 1u) == 0) {
        read();
        /* Relaxed is enough after read()'s acquire loads, which it cannot
         * pass: a value stored by a change that began after `before` makes
         * this read see that change's odd count or later. */
        if (load(&internal->slot_sequence, Order::relaxed) == before)
            return;
    }
    MutexLock lock(internal->links_lock);
    read();
}

} // namespace orvid
