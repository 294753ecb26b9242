/* RAII holder of a pthread mutex, with an early unlock for the paths that must
 * release the lock before they log or send. */
#pragma once

#include <pthread.h>

namespace orvid {

class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t &mutex) : mutex_(&mutex) { pthread_mutex_lock(mutex_); }
    ~MutexLock() { unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    void unlock()
    {
        if (mutex_) {
            pthread_mutex_unlock(mutex_);
            mutex_ = nullptr;
        }
    }

private:
    pthread_mutex_t *mutex_;
};

} // namespace orvid
