/* Sends the acknowledgements that consumers promised for later: from worker
 * threads when there are any, else from the main thread at flush(). Workers
 * take the acknowledgements in batches, so that a lock and a wake-up are paid
 * per batch, not per acknowledgement, and the run measures the module rather
 * than the hand-off. The batches wait in a short ring; when it is full the
 * diverting thread waits, as a pipeline's finite buffer pool would hold its
 * source back: otherwise the module's pending-ack list, searched from the
 * front, grows without bound.
 * Thread-bound: post(), flush() and finish() run on the thread that made the
 * sender (the one that diverts); the send function runs on the workers. */
#pragma once

#include <array>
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

    /* At most a batch filling, the ring and one batch per worker are in
     * flight: few enough that the module's pending list stays short (each
     * divert and acknowledgement walks it), enough per lock and wake-up that
     * the hand-off costs little. */
    static constexpr size_t kBatchSize = 32;
    static constexpr size_t kRingBatches = 2;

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
    struct Batch {
        std::array<AckJob, kBatchSize> jobs;
        size_t count = 0;
    };

    void hand_off();
    void work(int32_t thread);

    const SendFn send_;
    std::vector<AckJob> filling_; /* posted, not yet handed off or sent */
    int64_t hand_offs_ = 0;

    std::mutex mutex_;
    std::condition_variable ready_; /* a batch was handed off, or closing */
    std::condition_variable space_; /* a worker took a batch from the ring */
    std::array<Batch, kRingBatches> ring_;
    size_t ring_head_ = 0;
    size_t ring_count_ = 0;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

} // namespace ppdemo
