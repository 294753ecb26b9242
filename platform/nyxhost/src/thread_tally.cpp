/* Per-thread tallies: each thread's block is listed in a registry on its
 * first count; a read walks the registry under its lock. A thread's counts
 * are folded into the retired totals when it exits, and counts made after
 * that (by thread_local destructors that still release list nodes) go to the
 * retired totals directly. */
#include "thread_tally.h"

#include <pthread.h>

namespace nyxhost {

__thread thread_block t_block __attribute__((tls_model("initial-exec")));

namespace {

pthread_mutex_t g_registry_lock = PTHREAD_MUTEX_INITIALIZER;
thread_block *g_blocks; // guarded by g_registry_lock
std::atomic<int64_t> g_retired[k_tally_count];

void unlist_locked(thread_block &block)
{
    if (block.prev != nullptr) {
        block.prev->next = block.next;
    } else {
        g_blocks = block.next;
    }
    if (block.next != nullptr) {
        block.next->prev = block.prev;
    }
}

// Retires the thread's block when the thread exits.
struct block_retirement {
    block_retirement() = default;
    block_retirement(const block_retirement &) = delete;
    block_retirement &operator=(const block_retirement &) = delete;
    ~block_retirement()
    {
        pthread_mutex_lock(&g_registry_lock);
        for (int i = 0; i < k_tally_count; ++i) {
            g_retired[i].fetch_add(t_block.counts[i].load(std::memory_order_relaxed),
                                   std::memory_order_relaxed);
            t_block.counts[i].store(0, std::memory_order_relaxed);
        }
        unlist_locked(t_block);
        t_block.state = block_state::closed;
        pthread_mutex_unlock(&g_registry_lock);
    }
};

thread_local block_retirement t_retirement;

void list_block(thread_block &block)
{
    // The first use of the thread_local registers its destructor.
    static_cast<void>(&t_retirement);
    pthread_mutex_lock(&g_registry_lock);
    block.prev = nullptr;
    block.next = g_blocks;
    if (g_blocks != nullptr) {
        g_blocks->prev = &block;
    }
    g_blocks = &block;
    block.state = block_state::listed;
    pthread_mutex_unlock(&g_registry_lock);
}

} // namespace

void tally_add_unlisted(int tally, int64_t delta)
{
    thread_block &block = t_block;
    if (block.state == block_state::closed) {
        g_retired[tally].fetch_add(delta, std::memory_order_relaxed);
        return;
    }
    list_block(block);
    tally_add(tally, delta);
}

int64_t tally_sum(int tally)
{
    pthread_mutex_lock(&g_registry_lock);
    int64_t sum = g_retired[tally].load(std::memory_order_relaxed);
    for (const thread_block *block = g_blocks; block != nullptr; block = block->next) {
        sum += block->counts[tally].load(std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&g_registry_lock);
    return sum;
}

} // namespace nyxhost
