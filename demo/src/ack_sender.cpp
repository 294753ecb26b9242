/* AckSender: a filling batch on the diverting thread, a few slots of
 * published batches that the workers claim in order. The orders: published_
 * and each slot's full flag carry the batch's jobs from one thread to the
 * other (release, acquire); the words that say who waits are seq_cst,
 * because each pairs a store with a load of another word (the waiter's "I
 * wait" before its last look for work, the publisher's batch before its look
 * for waiters): of the two, one sees the other, so no batch is left with
 * everyone asleep. */
#include "ack_sender.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ppdemo {
namespace {

/* How long a thread waits spinning before it sleeps: about the time a
 * worker takes for one batch, so that a thread waiting for the next batch
 * or a free slot is seldom put to sleep and then woken, which costs the
 * waker a system call and the sleeper the scheduler's delay. */
constexpr std::chrono::microseconds kSpinBudget{100};

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

/* Spins until done() or the budget is spent; done()'s last answer. */
template <class Done> bool spin_until(Done done)
{
    const auto give_up = std::chrono::steady_clock::now() + kSpinBudget;
    for (;;) {
        for (int i = 0; i < 16; i++) {
            if (done())
                return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= give_up)
            return done();
    }
}

} // namespace

AckSender::AckSender(int32_t threads, SendFn send) : send_(std::move(send))
{
    filling_.reserve(kBatchSize);
    for (int32_t i = 1; i <= threads; i++)
        workers_.emplace_back([this, i] { work(i); });
}

AckSender::~AckSender() { finish(); }

void AckSender::post(const AckJob &job)
{
    filling_.push_back(job);
    if (!workers_.empty() && filling_.size() == kBatchSize)
        hand_off();
}

void AckSender::hand_off()
{
    const uint64_t batch = published_.load(std::memory_order_relaxed); /* ours alone */
    Slot &slot = slots_[static_cast<size_t>(batch % kInFlightBatches)];
    wait_for_free(slot);
    std::copy(filling_.begin(), filling_.end(), slot.jobs.begin());
    slot.count = filling_.size();
    slot.full.store(true, std::memory_order_relaxed); /* published below */
    /* Publishes the jobs (a release); seq_cst against the waiters' words, read next. */
    published_.store(batch + 1, std::memory_order_seq_cst);
    filling_.clear();
    hand_offs_++;
    /* A spinning worker takes the batch itself; a busy one when it is done,
     * unless a sleeper is woken to take it now. */
    if (spinning_.load(std::memory_order_seq_cst) == 0 &&
        sleepers_.load(std::memory_order_seq_cst) > 0)
        wake(work_, false);
}

/* The slot is freed by the worker that sent the batch kInFlightBatches
 * before; acquire pairs with its release, so that the jobs it read are not
 * overwritten under it. */
void AckSender::wait_for_free(const Slot &slot)
{
    if (spin_until([&slot] { return !slot.full.load(std::memory_order_acquire); }))
        return;
    std::unique_lock<std::mutex> lock(sleep_mutex_);
    producer_asleep_.store(true, std::memory_order_seq_cst);
    space_.wait(lock, [&slot] { return !slot.full.load(std::memory_order_seq_cst); });
    producer_asleep_.store(false, std::memory_order_relaxed);
}

void AckSender::wake(std::condition_variable &sleepers, bool all)
{
    /* Taken and let go, so that a thread between its last look and its wait
     * is in the wait before the notification. */
    {
        const std::lock_guard<std::mutex> lock(sleep_mutex_);
    }
    if (all)
        sleepers.notify_all();
    else
        sleepers.notify_one();
}

void AckSender::flush()
{
    if (!workers_.empty())
        return;
    for (const AckJob &job : filling_)
        send_(job, 0);
    filling_.clear();
}

void AckSender::finish()
{
    if (!workers_.empty() && !filling_.empty())
        hand_off();
    closing_.store(true, std::memory_order_seq_cst);
    wake(work_, true);
    for (std::thread &worker : workers_)
        worker.join();
    workers_.clear();
    flush();
}

bool AckSender::batch_waiting() const
{
    return claimed_.load(std::memory_order_seq_cst) != published_.load(std::memory_order_seq_cst);
}

bool AckSender::send_a_batch(int32_t thread)
{
    uint64_t batch = claimed_.load(std::memory_order_relaxed);
    do {
        /* Acquire pairs with the publication: the jobs are there to read. */
        if (batch == published_.load(std::memory_order_acquire))
            return false;
    } while (!claimed_.compare_exchange_weak(batch, batch + 1, std::memory_order_relaxed));
    Slot &slot = slots_[static_cast<size_t>(batch % kInFlightBatches)];
    for (size_t i = 0; i < slot.count; i++)
        send_(slot.jobs[i], thread);
    /* Release: done with the jobs; seq_cst against producer_asleep_, read next. */
    slot.full.store(false, std::memory_order_seq_cst);
    if (producer_asleep_.load(std::memory_order_seq_cst))
        wake(space_, false);
    return true;
}

void AckSender::work(int32_t thread)
{
    for (;;) {
        /* Read first: once closing is seen, every batch is published. */
        const bool closing = closing_.load(std::memory_order_acquire);
        if (send_a_batch(thread))
            continue;
        if (closing)
            return;
        wait_for_batch();
    }
}

/* One worker at a time waits spinning; the others, and the spinner once its
 * budget is spent, sleep until a batch is published with no one spinning. */
void AckSender::wait_for_batch()
{
    int32_t none = 0;
    if (spinning_.compare_exchange_strong(none, 1, std::memory_order_seq_cst)) {
        const bool found = spin_until(
            [this] { return batch_waiting() || closing_.load(std::memory_order_relaxed); });
        spinning_.store(0, std::memory_order_seq_cst);
        /* The publisher may have seen the spinner and woken no one. */
        if (found || batch_waiting())
            return;
    }
    std::unique_lock<std::mutex> lock(sleep_mutex_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    work_.wait(lock,
               [this] { return batch_waiting() || closing_.load(std::memory_order_seq_cst); });
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace ppdemo
