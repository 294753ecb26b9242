/* A gate that holds a fixed number of threads until the last has arrived,
 * then lets them all go at once (std::latch before C++20). */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ppbase_harness {

class StartGate {
public:
    explicit StartGate(size_t threads) : waiting_(threads) {}

    void arrive_and_wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) {
            open_.notify_all();
            return;
        }
        open_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    size_t waiting_;
};

} // namespace ppbase_harness
