/* AckSender: one shared queue, drained by the workers or by flush(). */
#include "ack_sender.h"

#include <utility>

namespace ppdemo {

AckSender::AckSender(int32_t threads, SendFn send) : send_(std::move(send))
{
    for (int32_t i = 1; i <= threads; i++)
        workers_.emplace_back([this, i] { work(i); });
}

AckSender::~AckSender() { finish(); }

void AckSender::post(const AckJob &job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(job);
    }
    wake_.notify_one();
}

void AckSender::flush()
{
    if (!workers_.empty()) {
        std::unique_lock<std::mutex> lock(mutex_);
        drained_.wait(lock, [this] { return queue_.size() <= kMaxWaiting; });
        return;
    }
    for (;;) {
        AckJob job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                return;
            job = queue_.front();
            queue_.pop_front();
        }
        send_(job, 0);
    }
}

void AckSender::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
    workers_.clear();
    flush();
}

void AckSender::work(int32_t thread)
{
    for (;;) {
        AckJob job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty())
                return; /* closing, and nothing left to send */
            job = queue_.front();
            queue_.pop_front();
        }
        drained_.notify_one();
        send_(job, thread);
    }
}

} // namespace ppdemo
