/* Locking a port's stream slots (its links_lock): alone, or together with
 * the slots of the port at the other end of an internal link. Two ports'
 * slot locks are always taken in address order, so two threads linking or
 * unlinking the same pair from either end cannot deadlock. */
#pragma once

#include "base_port.h"
#include "common/mutex_lock.h"
#include "common/port_internal.h"

namespace orvid {

class SCOPED_CAPABILITY SlotLock {
public:
    explicit SlotLock(nyx_port *port) ACQUIRE(internal_of(port)->links_lock)
        : lock_(internal_of(port)->links_lock)
    {
    }
    ~SlotLock() RELEASE() {}

private:
    MutexLock lock_;
};

class SCOPED_CAPABILITY PairSlotLock {
public:
    /* The analysis cannot follow locks taken in address order. */
    PairSlotLock(nyx_port *a, nyx_port *b)
        ACQUIRE(internal_of(a)->links_lock, internal_of(b)->links_lock) NO_THREAD_SAFETY_ANALYSIS
        : first_(a < b ? a : b),
          second_(a < b ? b : a)
    {
        internal_of(first_)->links_lock.lock();
        internal_of(second_)->links_lock.lock();
    }
    ~PairSlotLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        internal_of(second_)->links_lock.unlock();
        internal_of(first_)->links_lock.unlock();
    }
    PairSlotLock(const PairSlotLock &) = delete;
    PairSlotLock &operator=(const PairSlotLock &) = delete;

private:
    nyx_port *first_;
    nyx_port *second_;
};

/* The slot of priv that holds identity, or NULL. Called with the slot lock
 * held, or by the port's own reserve/release, which alone change stream_info
 * (so it carries no annotation: either lock will do). */
inline base_port_stream_data *find_slot(base_port_private *priv, uint32_t identity)
{
    for (base_port_stream_data &slot : priv->streams) {
        if (slot.stream_info != nullptr && slot.stream_info->identity == identity)
            return &slot;
    }
    return nullptr;
}

} // namespace orvid
