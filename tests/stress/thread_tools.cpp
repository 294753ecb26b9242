/* Barrier and run_concurrently; see thread_tools.h. */
#include "thread_tools.h"

#include <thread>

namespace stress {

void Barrier::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Each waiter remembers the round it joined. The last arrival advances round_, so a woken
    // thread leaves even if others already wait for the next round, while a spurious wakeup goes
    // back to sleep.
    const size_t round = round_;
    if (++waiting_ == parties_) {
        waiting_ = 0;
        round_++;
        released_.notify_all();
        return;
    }
    released_.wait(lock, [&] { return round_ != round; });
}

void run_concurrently(const std::vector<std::function<void()>> &bodies)
{
    std::vector<std::thread> threads;
    threads.reserve(bodies.size());
    for (const std::function<void()> &body : bodies)
        threads.emplace_back(body);
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace stress
