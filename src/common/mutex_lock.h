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

class CAPABILITY("mutex") Mutex {
public:
    void init() { word_.init(); }
    void destroy() { word_.destroy(); }
    /* For holders the analysis cannot follow (PairSlotLock); others use
     * MutexLock. */
    void lock() NO_THREAD_SAFETY_ANALYSIS { word_.lock(); }
    void unlock() NO_THREAD_SAFETY_ANALYSIS { word_.unlock(); }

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
    explicit MutexLock(Mutex &mutex) ACQUIRE(mutex) : own_(&mutex) { lock(); }
    explicit MutexLock(const MutexRef &mutex) ACQUIRE(mutex) : native_(mutex.native()) { lock(); }
    ~MutexLock() RELEASE() { unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    /* The analysis sees the capability through the constructor and this
     * call; the bodies only forward to the lock words. */
    void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        if (own_) {
            own_->unlock();
            own_ = nullptr;
        } else if (native_) {
            unlock_native(native_);
            native_ = nullptr;
        }
    }

private:
    void lock() NO_THREAD_SAFETY_ANALYSIS
    {
        if (own_)
            own_->lock();
        else
            lock_native(native_);
    }

    Mutex *own_ = nullptr;              /* a lock of the library's */
    pthread_mutex_t *native_ = nullptr; /* or one of a C record's */
};

} // namespace orvid
