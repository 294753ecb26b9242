/* The spinning hold of a pthread mutex (common/spinning_lock.h): it locks and
 * excludes like a plain one, and a contender that outlasts its spin sleeps
 * in the mutex and is woken by the unlock. The lock analysis of the same
 * holder is checked by compiling spinning_lock_annotations.cpp. */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/spinning_lock.h"

namespace {

struct Guarded {
    pthread_mutex_t native = PTHREAD_MUTEX_INITIALIZER;
    orvid::SpinningMutexRef lock{native};
    int64_t count GUARDED_BY(lock) = 0;
};

bool held_elsewhere(pthread_mutex_t *native)
{
    bool busy = false;
    std::thread([&] {
        busy = pthread_mutex_trylock(native) != 0;
        if (!busy)
            pthread_mutex_unlock(native);
    }).join();
    return busy;
}

/* The state letter of a thread of this process, as the kernel shows it. */
char thread_state(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

TEST(SpinningLock, HoldsUntilScopeEndOrEarlyUnlock)
{
    Guarded guarded;
    {
        orvid::MutexLock hold(guarded.lock);
        EXPECT_TRUE(held_elsewhere(&guarded.native));
    }
    EXPECT_FALSE(held_elsewhere(&guarded.native));

    orvid::MutexLock hold(guarded.lock);
    hold.unlock();
    EXPECT_FALSE(held_elsewhere(&guarded.native));
}

TEST(SpinningLock, ContendingThreadsNeverOverlap)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    Guarded guarded;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                orvid::MutexLock hold(guarded.lock);
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                guarded.count++;
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped.load());
    orvid::MutexLock hold(guarded.lock);
    EXPECT_EQ(guarded.count, int64_t{kThreads} * kRounds);
}

/* An unbounded spin would never sleep, and the wait below would not end. */
TEST(SpinningLock, ContenderPastItsSpinSleepsAndIsWokenByTheUnlock)
{
    Guarded guarded;
    std::atomic<pid_t> contender{0};
    std::atomic<bool> acquired{false};
    auto hold = std::make_unique<orvid::MutexLock>(guarded.lock);
    std::thread thread([&] {
        contender = static_cast<pid_t>(syscall(SYS_gettid));
        orvid::MutexLock mine(guarded.lock);
        acquired = true;
    });
    while (contender.load() == 0 || thread_state(contender.load()) != 'S')
        std::this_thread::yield();
    EXPECT_FALSE(acquired.load());
    hold.reset();
    thread.join();
    EXPECT_TRUE(acquired.load());
}

} // namespace
