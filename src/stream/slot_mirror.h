/* Writing and reading the slots' mirror in the library's port record (the
 * protocol is stated beside its fields in port_internal.h): the writers'
 * side, used under the slot lock, and the readers' consistent reading, for
 * walkers already registered. */
#pragma once

#include "common/mutex_lock.h"
#include "common/port_internal.h"

namespace orvid {

inline uint32_t slot_sequence(const port_internal *internal, int order)
{
    return __atomic_load_n(&internal->slot_sequence, order);
}

/* Odd from here: a walker registering now reads under the lock. The store
 * precedes, in the one total order, the writer's look at the walkers. */
inline void begin_slot_change(port_internal *internal)
{
    __atomic_store_n(&internal->slot_sequence, slot_sequence(internal, __ATOMIC_RELAXED) + 1,
                     __ATOMIC_SEQ_CST);
}

inline void end_slot_change(port_internal *internal)
{
    __atomic_store_n(&internal->slot_sequence, slot_sequence(internal, __ATOMIC_RELAXED) + 1,
                     __ATOMIC_RELEASE);
}

inline void mirror_held(port_internal *internal, int index, uint32_t identity)
{
    __atomic_store_n(&internal->slot_identity[index], identity, __ATOMIC_RELEASE);
    __atomic_or_fetch(&internal->held_slots, 1u << index, __ATOMIC_RELEASE);
}

inline void mirror_free(port_internal *internal, int index)
{
    __atomic_and_fetch(&internal->held_slots, ~(1u << index), __ATOMIC_RELEASE);
}

inline void mirror_links(port_internal *internal, int index, nyx_list *list)
{
    __atomic_store_n(&internal->slot_links[index], list, __ATOMIC_RELEASE);
}

inline uint32_t mirrored_held(const port_internal *internal)
{
    return __atomic_load_n(&internal->held_slots, __ATOMIC_ACQUIRE);
}

inline uint32_t mirrored_identity(const port_internal *internal, int index)
{
    return __atomic_load_n(&internal->slot_identity[index], __ATOMIC_ACQUIRE);
}

inline nyx_list *mirrored_links(const port_internal *internal, int index)
{
    return __atomic_load_n(&internal->slot_links[index], __ATOMIC_ACQUIRE);
}

/* Runs read() over one state of the slots: without a lock when no change
 * overlapped it, else again under the slot lock. read() may run twice, so it
 * must set everything it reports from nothing each time: a result left from
 * the discarded first reading would mix two states of the slots. */
template <typename Read>
void read_slot_mirror(port_internal *internal, Read &&read) EXCLUDES(internal->links_lock)
{
    const uint32_t before = slot_sequence(internal, __ATOMIC_SEQ_CST);
    if ((before & 1u) == 0) {
        read();
        if (slot_sequence(internal, __ATOMIC_RELAXED) == before)
            return;
    }
    MutexLock lock(internal->links_lock);
    read();
}

} // namespace orvid
