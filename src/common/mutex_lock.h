/* The library's locks as capabilities the compiler can check, and the RAII
 * holder of one, with an early unlock for the paths that must release the
 * lock before they log or send.
 *
 * Mutex is a lock the library owns (it lives in zero-filled memory, so it is
 * set up and torn down by init and destroy), over the lock word of
 * common/atomics.h, which the model check replaces. MutexRef names a
 * pthread_mutex_t that sits in a C record the library does not declare as
 * C++ (the host's port lock, the exported record's pending_lock): the
 * analysis tracks it by the expression that names it. */
#pragma once

#include <pthread.h>

#include "common/atomics.h"
#include "common/thread_annotations.h"

namespace orvid {

class SpinningMutexRef; /* common/spinning_lock.h, with MutexLock's constructor for it */

class CAPABILITY("mutex") Mutex {
public:
    void init() { word_.init(); }
    void destroy() { word_.destroy(); }
    /* For holders the analysis cannot follow (PairSlotLock); others use
     * MutexLock. */
    void lock() NO_THREAD_SAFETY_ANALYSIS { lock_word(word_.handle()); }
    void unlock() NO_THREAD_SAFETY_ANALYSIS { unlock_word(word_.handle()); }
    LockHandle handle() { return word_.handle(); }

private:
    LockWord word_;
};

class CAPABILITY("mutex") MutexRef {
public:
    explicit MutexRef(pthread_mutex_t &native) : native_(&native) {}
    pthread_mutex_t *native() const { return native_; }

private:
    pthread_mutex_t *native_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex &mutex) ACQUIRE(mutex) : held_(mutex.handle()) { lock(); }
    explicit MutexLock(const MutexRef &mutex) ACQUIRE(mutex) : held_(handle_of(mutex.native()))
    {
        lock();
    }
    explicit MutexLock(const SpinningMutexRef &mutex) ACQUIRE(mutex);
    ~MutexLock() RELEASE() { unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    /* The analysis sees the capability through the constructor and this
     * call; the bodies only forward to the lock words. */
    void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        if (held_) {
            unlock_word(held_);
            held_ = LockHandle();
        }
    }

private:
    void lock() NO_THREAD_SAFETY_ANALYSIS { lock_word(held_); }

    LockHandle held_;
};

} // namespace orvid
