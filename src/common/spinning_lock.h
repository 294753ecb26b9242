/* How the library takes a port's pending_lock: a contended lock spins
 * briefly, a bounded number of tries with a CPU pause hint between them,
 * before it sleeps in pthread_mutex_lock; and the capability that names that
 * lock, with the MutexLock constructor that takes it this way.
 *
 * Why spin: pending_lock is held for a list lookup and a few stores, far less
 * than a futex sleep and wake-up cost the two threads, and it is where a
 * diverting thread and the threads acknowledging its buffers meet. A waiter
 * that spins for a while nearly always finds it free without either thread
 * entering the kernel. Why bounded: a holder that has been preempted keeps
 * the lock for a time slice, which the waiter had better sleep through. The
 * mutex keeps its default attributes, since it sits in the exported record
 * and is initialised there as such; only the way it is taken differs. */
#pragma once

#include <pthread.h>

#include <atomic>

#include "common/mutex_lock.h"
#include "common/thread_annotations.h"

namespace orvid {

/* Tells the core that this thread is waiting in a loop, so that it eases off
 * (and gives its pipeline to a sibling thread) between two tries. */
inline void cpu_relax()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

/* Tries after the first one before sleeping, and the most pause hints
 * before a try (doubling from one up to this, so that waiters stop hammering
 * the lock's cache line): 111 pauses in all, about 4 microseconds where a
 * pause takes some 30 ns (recent x86), less where it is a hint of a cycle or
 * so (ARM's yield) and the 17 tries on the lock's cache line take most of
 * the time. Some tens of hold times, and about what a futex sleep and
 * wake-up cost. */
constexpr int kSpinTries = 16;
constexpr int kMostPausesPerTry = 8;

/* The contended case of spin_then_lock, kept out of line so that the paths
 * taking the lock carry only the first try. */
__attribute__((noinline)) inline void lock_contended(pthread_mutex_t *mutex)
{
    int pauses = 1;
    for (int tries = 0; tries < kSpinTries; tries++) {
        for (int i = 0; i < pauses; i++)
            cpu_relax();
        if (pauses < kMostPausesPerTry)
            pauses *= 2;
        if (pthread_mutex_trylock(mutex) == 0)
            return;
    }
    pthread_mutex_lock(mutex);
}

/* Locks mutex, spinning as above before sleeping when it is contended. An
 * uncontended lock costs about what pthread_mutex_lock costs: one try. */
inline void spin_then_lock(pthread_mutex_t *mutex)
{
    if (pthread_mutex_trylock(mutex) != 0)
        lock_contended(mutex);
}

/* A pthread_mutex_t of an exported record taken with spin_then_lock; the
 * analysis tracks it by the expression that names it, as MutexRef. The base
 * is private so that nothing takes it as a plain MutexRef. */
class CAPABILITY("mutex") SpinningMutexRef : private MutexRef {
public:
    using MutexRef::MutexRef;
    using MutexRef::native;
};

/* Released as any MutexLock. The model check's mutexes stand for the
 * record's and block as its scheduler says: no spin there. */
inline MutexLock::MutexLock(const SpinningMutexRef &mutex) : held_(handle_of(mutex.native()))
{
#if defined(ORVID_MODEL_CHECK)
    lock_word(held_);
#else
    spin_then_lock(mutex.native());
#endif
}

} // namespace orvid
