/* Small threading tools of the stress tests: a reusable barrier that lets
 * rounds of work start together, a closable work queue, and a way to run a
 * set of thread bodies to completion. */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace stress {

/* Blocks each caller of wait() until `parties` callers are waiting, then lets
 * them all go; usable again for the next round. */
class Barrier {
public:
    explicit Barrier(size_t parties) : parties_(parties) {}
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    const size_t parties_;
    size_t waiting_ = 0;
    size_t round_ = 0;
};

/* Items handed from producers to consumer threads. pop() waits for an item
 * and answers nothing once the queue is closed and empty. */
template <typename Item> class WorkQueue {
public:
    void push(Item item)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    std::optional<Item> pop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty())
            return std::nullopt;
        Item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item> items_;
    bool closed_ = false;
};

/* Runs every body on its own thread and returns when all have finished. */
void run_concurrently(const std::vector<std::function<void()>> &bodies);

} // namespace stress
