/* Sends the acknowledgements that consumers promised for later: from worker
 * threads when there are any, else from the main thread at flush(). Workers
 * take the acknowledgements in batches, and the hand-off is made so that the
 * run measures the module rather than the hand-off:
 * - a batch is published through a few atomic words, never a lock, and sent
 *   from the slot it was written to;
 * - no one is woken while a worker waits spinning for the next batch, and at
 *   most one waits so (the others sleep), so that idle workers cost the
 *   diverting thread nothing and the machine one core at most;
 * - at most kInFlightBatches batches are handed off and not yet sent, for
 *   one worker as for eight, as a pipeline's finite buffer pool holds its
 *   source back: the diverting thread waits when they are all out, and the
 *   module's pending-ack list, searched from the front, stays as short with
 *   more workers as with one.
 * Thread-bound: post(), flush() and finish() run on the thread that made the
 * sender (the one that diverts); the send function runs on the workers. */
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ppdemo {

class Consumer;

/* One acknowledgement owed by a consumer. */
struct AckJob {
    Consumer *consumer;
    uint32_t identity; /* the stream the consumer received the divert under */
    int32_t frame_id;
    int32_t buf_idx;
    bool dirty;
};

class AckSender {
public:
    /* send runs once per job; thread is 0 for the main thread, else 1..threads. */
    using SendFn = std::function<void(const AckJob &job, int32_t thread)>;

    /* Few enough batches out that the module's pending list stays short (each
     * divert and acknowledgement walks it), enough jobs per batch that the
     * hand-off costs little. */
    static constexpr size_t kBatchSize = 32;
    static constexpr size_t kInFlightBatches = 3;

    AckSender(int32_t threads, SendFn send);
    ~AckSender();
    AckSender(const AckSender &) = delete;
    AckSender &operator=(const AckSender &) = delete;

    /* With workers, a full batch goes to them at once. */
    void post(const AckJob &job);
    /* Without workers: sends every job posted so far. With workers the
     * batches go as they fill. */
    void flush();
    /* Returns once every job posted has been sent; stops the workers. */
    void finish();

    /* Batches handed to the workers so far. */
    int64_t hand_offs() const { return hand_offs_; }

private:
    /* One batch, on a cache line of its own. full is set by the diverting
     * thread before it publishes the batch and cleared by the worker once
     * every job in it is sent. */
    struct alignas(64) Slot {
        std::array<AckJob, kBatchSize> jobs;
        size_t count = 0;
        std::atomic<bool> full{false};
    };

    void hand_off();
    void wait_for_free(const Slot &slot);
    /* Wakes one thread asleep on sleepers, or all. */
    void wake(std::condition_variable &sleepers, bool all);
    void work(int32_t thread);
    /* Claims the oldest batch not yet claimed and sends it; false when none
     * waits. */
    bool send_a_batch(int32_t thread);
    void wait_for_batch();
    bool batch_waiting() const;

    const SendFn send_;
    std::vector<AckJob> filling_; /* posted, not yet handed off or sent */
    int64_t hand_offs_ = 0;
    std::array<Slot, kInFlightBatches> slots_;

    /* Batch n is in slots_[n % kInFlightBatches]. Written by the diverting
     * thread only. */
    alignas(64) std::atomic<uint64_t> published_{0};
    /* Batches claimed by workers, each claim one compare-and-swap. */
    alignas(64) std::atomic<uint64_t> claimed_{0};
    /* Who waits, so that a wake-up is paid only where someone sleeps. */
    alignas(64) std::atomic<int32_t> spinning_{0}; /* workers waiting spinning: 0 or 1 */
    std::atomic<int32_t> sleepers_{0};             /* workers asleep on work_ */
    std::atomic<bool> producer_asleep_{false};     /* the diverting thread, on space_ */
    std::atomic<bool> closing_{false};

    /* Taken only to sleep and to wake a sleeper. */
    std::mutex sleep_mutex_;
    std::condition_variable work_;  /* a batch was published, or closing */
    std::condition_variable space_; /* a slot was freed */
    std::vector<std::thread> workers_;
};

} // namespace ppdemo
