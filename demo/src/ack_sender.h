/* Sends the acknowledgements that consumers promised for later: from worker
 * threads when there are any, else from the main thread at flush(). With
 * workers, flush() holds the sender back while many are still waiting, as a
 * pipeline's finite buffer pool would: otherwise the module's pending-ack
 * list, searched from the front, grows without bound.
 * Thread-safe: post() may run on any thread; flush() and finish() are
 * thread-bound to the thread that made the sender. */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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

    AckSender(int32_t threads, SendFn send);
    ~AckSender();
    AckSender(const AckSender &) = delete;
    AckSender &operator=(const AckSender &) = delete;

    void post(const AckJob &job);
    /* Without workers: sends every job posted so far. With workers: waits
     * until at most kMaxWaiting jobs wait. */
    void flush();
    /* Returns once every job posted has been sent; stops the workers. */
    void finish();

    static constexpr size_t kMaxWaiting = 256;

private:
    void work(int32_t thread);

    const SendFn send_;
    std::mutex mutex_;
    std::condition_variable wake_;    /* a job was posted, or closing */
    std::condition_variable drained_; /* a worker took a job */
    std::deque<AckJob> queue_;
    bool closing_ = false;
    std::vector<std::thread> workers_;
};

} // namespace ppdemo
