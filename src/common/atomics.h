/* The atomics and the locks of the slots' lock-free protocol (stated in
 * port_internal.h): every atomic access of the protocol is one of the calls
 * below with a named order, and every call site says why its order is
 * enough. A C record's field that is read without its lock (the host's
 * port's peer, the exported reserved count) goes through the *_field calls,
 * for it cannot be an Atomic; a plain field read by other threads is a
 * Plain. The library builds them over the compiler's
 * __atomic builtins and pthread mutexes; the model check
 * (ORVID_MODEL_CHECK, model/) builds the same sources over Relacy's atomics
 * and mutexes, so that what it checks is the code that ships. */
#pragma once

#include <stdint.h>

#if defined(ORVID_MODEL_CHECK)
#include "model_layer.h"
#else
#include <pthread.h>
#endif

namespace orvid {

enum class Order { relaxed, acquire, release, seq_cst };

#if !defined(ORVID_MODEL_CHECK)

constexpr int builtin_order(Order order)
{
    return order == Order::relaxed   ? __ATOMIC_RELAXED
           : order == Order::acquire ? __ATOMIC_ACQUIRE
           : order == Order::release ? __ATOMIC_RELEASE
                                     : __ATOMIC_SEQ_CST;
}

/* A word read and written only through the calls below; starts at zero. */
template <typename T> class Atomic {
public:
    Atomic() : value_() {}
    T *word() { return &value_; }
    const T *word() const { return &value_; }

private:
    T value_;
};

template <typename T> T load(const Atomic<T> *atomic, Order order)
{
    return __atomic_load_n(atomic->word(), builtin_order(order));
}

template <typename T> void store(Atomic<T> *atomic, T value, Order order)
{
    __atomic_store_n(atomic->word(), value, builtin_order(order));
}

/* The read-modify-writes give the value after the change. */
template <typename T> T add_fetch(Atomic<T> *atomic, T value, Order order)
{
    return __atomic_add_fetch(atomic->word(), value, builtin_order(order));
}

template <typename T> T sub_fetch(Atomic<T> *atomic, T value, Order order)
{
    return __atomic_sub_fetch(atomic->word(), value, builtin_order(order));
}

template <typename T> T or_fetch(Atomic<T> *atomic, T value, Order order)
{
    return __atomic_or_fetch(atomic->word(), value, builtin_order(order));
}

template <typename T> T and_fetch(Atomic<T> *atomic, T value, Order order)
{
    return __atomic_and_fetch(atomic->word(), value, builtin_order(order));
}

/* Replaces the word with desired only if it holds expected; tells whether
 * it did. A failed exchange is a load with the same order. */
template <typename T> bool compare_exchange(Atomic<T> *atomic, T expected, T desired, Order order)
{
    return __atomic_compare_exchange_n(atomic->word(), &expected, desired, false,
                                       builtin_order(order),
                                       order == Order::release   ? __ATOMIC_RELAXED
                                       : order == Order::seq_cst ? __ATOMIC_SEQ_CST
                                                                 : builtin_order(order));
}

/* A field of a C record, read and written atomically where the record
 * cannot hold an Atomic; plain reads by the holder of the lock that guards
 * its writes need no call. */
template <typename T> T load_field(const T *field, Order order)
{
    return __atomic_load_n(field, builtin_order(order));
}

template <typename T> void store_field(T *field, T value, Order order)
{
    __atomic_store_n(field, value, builtin_order(order));
}

/* A plain field that one thread writes and others read, ordered by the
 * protocol's atomics or locks rather than being atomic itself: the plain
 * type here, and under the model a variable the checker watches, so that a
 * read racing a write, or of freed memory, is the model's finding. Trivial,
 * so that zero-filled and malloc'd records hold it as they are. */
template <typename T> class Plain {
public:
    T get() const { return value_; }
    void set(T value) { value_ = value; }

private:
    T value_;
};

/* A mutex as the locks hold it: the library's own lock words and the
 * mutexes of C records (the host's port lock, the exported pending_lock)
 * alike. */
using LockHandle = pthread_mutex_t *;

inline void lock_word(LockHandle mutex) { pthread_mutex_lock(mutex); }
inline void unlock_word(LockHandle mutex) { pthread_mutex_unlock(mutex); }
inline LockHandle handle_of(pthread_mutex_t *record_mutex) { return record_mutex; }

/* The calling thread, told apart from every other live one (never 0). */
inline uintptr_t this_thread_id()
{
#if defined(__has_builtin) && __has_builtin(__builtin_thread_pointer)
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    return reinterpret_cast<uintptr_t>(pthread_self());
#endif
}

/* The slot lock's mutex, set up by init in zero-filled memory. */
class LockWord {
public:
    void init() { pthread_mutex_init(&native_, nullptr); }
    void destroy() { pthread_mutex_destroy(&native_); }
    LockHandle handle() { return &native_; }

private:
    pthread_mutex_t native_;
};

#endif

} // namespace orvid
