/* The model check's side of common/atomics.h: the same calls over Relacy's
 * atomics and mutexes, each access carrying the caller's place for Relacy's
 * report. Relacy's headers are taken without the ones that define macros
 * (relacy.hpp's new, delete, malloc and free; the pthread and Windows
 * emulations), which would rewrite the library's own code. */
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <relacy/atomic.hpp>
#include <relacy/atomic_fence.hpp>
#include <relacy/backoff.hpp>
#include <relacy/base.hpp>
#include <relacy/context.hpp>
#include <relacy/context_base_impl.hpp>
#include <relacy/dyn_thread.hpp>
#include <relacy/stdlib/condition_variable.hpp>
#include <relacy/stdlib/event.hpp>
#include <relacy/stdlib/mutex.hpp>
#include <relacy/stdlib/semaphore.hpp>
#include <relacy/test_suite.hpp>
#include <relacy/thread_local.hpp>
#include <relacy/var.hpp>

namespace orvid {

enum class Order;

/* Where a call was made, for Relacy's history: three words passed in
 * registers, made into Relacy's record (ORVID_MODEL_INFO) inside the call.
 * The calls are out of line: Relacy's bookkeeping and records built in
 * every caller would swell the library's frames, and a ring of nested
 * arrivals would outgrow the model's 64 KB fiber stacks long before a
 * device thread's. */
#define ORVID_MODEL_CALLER                                                                         \
    const char *caller_function = __builtin_FUNCTION(),                                            \
               const char *caller_file = __builtin_FILE(), unsigned caller_line = __builtin_LINE()
#define ORVID_MODEL_INFO rl::debug_info info(caller_function, caller_file, caller_line)
#define ORVID_MODEL_ACCESS __attribute__((noinline))

rl::memory_order model_order(Order order);

/* Atomics alive now: each is made and destroyed with the record it lives
 * in, so a count that is not back where it was at the end of an iteration
 * is a record left behind, or one freed twice. */
inline int live_atomics = 0;

template <typename T> class Atomic {
public:
    Atomic()
    {
        model_($).store(T(), rl::mo_relaxed);
        live_atomics++;
    }
    ~Atomic() { live_atomics--; }
    Atomic(const Atomic &) = delete;
    Atomic &operator=(const Atomic &) = delete;
    rl::atomic<T> &model() const { return model_; }

private:
    mutable rl::atomic<T> model_;
};

template <typename T>
ORVID_MODEL_ACCESS T load(const Atomic<T> *atomic, Order order, ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    return atomic->model()(info).load(model_order(order));
}

template <typename T>
ORVID_MODEL_ACCESS void store(Atomic<T> *atomic, T value, Order order, ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    atomic->model()(info).store(value, model_order(order));
}

/* The read-modify-writes give the value after the change. */
template <typename T>
ORVID_MODEL_ACCESS T add_fetch(Atomic<T> *atomic, T value, Order order, ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    return atomic->model()(info).fetch_add(value, model_order(order)) + value;
}

template <typename T>
ORVID_MODEL_ACCESS T sub_fetch(Atomic<T> *atomic, T value, Order order, ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    return atomic->model()(info).fetch_sub(value, model_order(order)) - value;
}

template <typename T>
ORVID_MODEL_ACCESS T or_fetch(Atomic<T> *atomic, T value, Order order, ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    return atomic->model()(info).fetch_or(value, model_order(order)) | value;
}

template <typename T>
ORVID_MODEL_ACCESS T and_fetch(Atomic<T> *atomic, T value, Order order, ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    return atomic->model()(info).fetch_and(value, model_order(order)) & value;
}

template <typename T>
ORVID_MODEL_ACCESS bool compare_exchange(Atomic<T> *atomic, T expected, T desired, Order order,
                                         ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    const rl::memory_order success = model_order(order);
    const rl::memory_order failure = success == rl::mo_release   ? rl::mo_relaxed
                                     : success == rl::mo_acq_rel ? rl::mo_acquire
                                                                 : success;
    return atomic->model()(info).compare_exchange_strong(expected, desired, success, failure);
}

/* A plain field as the checker's variable: every read and write is
 * checked against the others for ordering, and against the record's end.
 * Made with the record; a record made by zero-filling is made so by its
 * constructor, which writes the zero. */
template <typename T> class Plain {
public:
    Plain() { model_($) = T(); }
    /* The end of the record is a write, as a free is to the sanitizers: one
     * not ordered after another thread's last use of the field races it. */
    ~Plain() { model_($) = T(); }
    Plain(const Plain &) = delete;
    Plain &operator=(const Plain &) = delete;

    ORVID_MODEL_ACCESS T get(ORVID_MODEL_CALLER) const
    {
        ORVID_MODEL_INFO;
        return model_(info);
    }
    ORVID_MODEL_ACCESS void set(T value, ORVID_MODEL_CALLER)
    {
        ORVID_MODEL_INFO;
        model_(info) = value;
    }

private:
    mutable rl::var<T> model_;
};

/* A C record's field stands for a Relacy atomic that the model host keeps
 * by the field's address, made on its first use from the field's value.
 * Every store writes the field as well, for the plain reads of the holder
 * of the lock its writers take. */
rl::atomic<uintptr_t> &model_field_of(const void *field, uintptr_t value);

template <typename T> uintptr_t field_word(T value)
{
    static_assert(sizeof(T) <= sizeof(uintptr_t));
    uintptr_t word = 0;
    memcpy(&word, &value, sizeof value);
    return word;
}

template <typename T> T field_value(uintptr_t word)
{
    T value;
    memcpy(&value, &word, sizeof value);
    return value;
}

template <typename T>
ORVID_MODEL_ACCESS T load_field(const T *field, Order order, ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    return field_value<T>(model_field_of(field, field_word(*field))(info).load(model_order(order)));
}

template <typename T>
ORVID_MODEL_ACCESS void store_field(T *field, T value, Order order, ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    model_field_of(field, field_word(*field))(info).store(field_word(value), model_order(order));
    *field = value;
}

struct model_mutex_tag;
using ModelMutex = rl::generic_mutex<model_mutex_tag>;

/* A library lock word's model mutex, or the mutex of a C record, which
 * stands for a model mutex the model host keeps by its address. */
struct LockHandle {
    ModelMutex *own = nullptr;
    pthread_mutex_t *record = nullptr;
    explicit operator bool() const { return own != nullptr || record != nullptr; }
};

ModelMutex *model_mutex_of(pthread_mutex_t *record_mutex);

inline void lock_word(LockHandle mutex, ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    (mutex.own ? mutex.own : model_mutex_of(mutex.record))->lock(info);
}

inline void unlock_word(LockHandle mutex, ORVID_MODEL_CALLER)
{
    ORVID_MODEL_INFO;
    (mutex.own ? mutex.own : model_mutex_of(mutex.record))->unlock(info);
}

inline LockHandle handle_of(pthread_mutex_t *record_mutex) { return {nullptr, record_mutex}; }

/* The model's threads are fibers of one thread: each told by its index,
 * from 1 (0 stands for none). */
constexpr int kModelThreads = 8;

inline uintptr_t this_thread_id()
{
    const auto index = static_cast<uintptr_t>(rl::ctx().current_thread());
    RL_ASSERT(index < kModelThreads);
    return index + 1;
}

class LockWord {
public:
    void init(ORVID_MODEL_CALLER)
    {
        ORVID_MODEL_INFO;
        model_.init(false, false, false, false, info);
    }
    void destroy(ORVID_MODEL_CALLER)
    {
        ORVID_MODEL_INFO;
        model_.deinit(info);
    }
    LockHandle handle() { return {&model_, nullptr}; }

private:
    ModelMutex model_;
};

} // namespace orvid
