/* The host stand-in's counters over threads: call counts and live list nodes
 * are kept per thread and summed on read, so they must add up over threads
 * that count while they are read, threads that have exited, nodes released
 * on another thread than the one that made them, and a reset. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "nyx_host_actions.h"

namespace {

constexpr int kThreads = 4;
constexpr int kAppendsPerThread = 1000;

int g_item;

/* Appends kAppendsPerThread nodes and frees them, then makes one more node,
 * which outlives the thread in *kept. */
void count_on_a_thread(nyx_list **kept)
{
    nyx_list *list = nullptr;
    for (int i = 0; i < kAppendsPerThread; ++i) {
        list = nyx_list_append(list, &g_item, nullptr, nullptr);
    }
    nyx_list_free_list(list);
    *kept = nyx_list_append(nullptr, &g_item, nullptr, nullptr);
}

TEST(HostCounters, AddUpOverThreadsWhileTheyRunAndAfterTheyExit)
{
    nyx_host_reset_call_counts();
    const int64_t live_before = nyx_host_live_list_nodes();

    std::vector<nyx_list *> kept(kThreads, nullptr);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(count_on_a_thread, &kept[t]);
    }
    // Read while the threads count and exit: a sum with no reset never drops.
    std::thread reader([&done] {
        uint64_t last = 0;
        while (!done.load()) {
            const uint64_t now = nyx_host_call_count(NYX_HOST_CALL_LIST_APPEND);
            EXPECT_GE(now, last);
            last = now;
        }
    });
    for (std::thread &thread : threads) {
        thread.join();
    }
    done.store(true);
    reader.join();

    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_LIST_APPEND),
              static_cast<uint64_t>(kThreads * (kAppendsPerThread + 1)));
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_LIST_FREE_LIST), static_cast<uint64_t>(kThreads));
    EXPECT_EQ(nyx_host_live_list_nodes() - live_before, kThreads)
        << "nodes made on exited threads are still alive";

    for (nyx_list *list : kept) {
        nyx_list_free_list(list); // released on another thread than made it
    }
    EXPECT_EQ(nyx_host_live_list_nodes(), live_before);

    nyx_host_reset_call_counts();
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_LIST_APPEND), 0u);
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_LIST_FREE_LIST), 0u);
}

} // namespace
