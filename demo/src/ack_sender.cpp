/* AckSender: a filling batch on the diverting thread, a ring of full batches
 * for the workers. */
#include "ack_sender.h"

#include <algorithm>
#include <utility>

namespace ppdemo {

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
    {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [this] { return ring_count_ < kRingBatches; });
        Batch &batch = ring_[(ring_head_ + ring_count_) % kRingBatches];
        std::copy(filling_.begin(), filling_.end(), batch.jobs.begin());
        batch.count = filling_.size();
        ring_count_++;
    }
    ready_.notify_one();
    filling_.clear();
    hand_offs_++;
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
    workers_.clear();
    flush();
}

void AckSender::work(int32_t thread)
{
    Batch batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return closing_ || ring_count_ != 0; });
            if (ring_count_ == 0)
                return; /* closing, and nothing left to send */
            batch = ring_[ring_head_];
            ring_head_ = (ring_head_ + 1) % kRingBatches;
            ring_count_--;
        }
        space_.notify_one();
        for (size_t i = 0; i < batch.count; i++)
            send_(batch.jobs[i], thread);
    }
}

} // namespace ppdemo
