/* Counts kept per thread and summed on read: the call counters and the live
 * list-node count. Each thread adds to its own block without a locked
 * instruction or a shared cache line, so threads driving separate modules do
 * not slow each other down through the stand-in's bookkeeping; the add is
 * inline, and the block sits in static TLS (the stand-in is loaded with the
 * executable), so a count costs a load and a store. */
#ifndef NYXHOST_THREAD_TALLY_H
#define NYXHOST_THREAD_TALLY_H

#include <atomic>
#include <cstdint>

#include "nyx_host_actions.h"

namespace nyxhost {

/* One tally per host call, then the live list nodes. */
constexpr int k_live_nodes_tally = NYX_HOST_CALL_COUNT;
constexpr int k_tally_count = NYX_HOST_CALL_COUNT + 1;

enum class block_state : uint8_t { unlisted, listed, closed };

/* A thread's tallies. Zero-initialised and trivially destructible, so it is
 * usable from the thread's first count to its last thread_local destructor. */
struct thread_block {
    std::atomic<int64_t> counts[k_tally_count]; // written by the owning thread only
    thread_block *next;                         // the registry's links
    thread_block *prev;
    block_state state;
};

extern __thread thread_block t_block __attribute__((tls_model("initial-exec")));

/* Lists the thread's block on its first count; after its exit, counts the
 * retired totals instead. */
void tally_add_unlisted(int tally, int64_t delta);

/* Adds delta to the calling thread's tally. */
inline void tally_add(int tally, int64_t delta)
{
    thread_block &block = t_block;
    if (__builtin_expect(block.state != block_state::listed, 0)) {
        tally_add_unlisted(tally, delta);
        return;
    }
    // Only this thread writes its block: a plain load and store, no lock prefix.
    std::atomic<int64_t> &count = block.counts[tally];
    count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

/* The sum over every thread, those gone included. */
int64_t tally_sum(int tally);

} // namespace nyxhost

#endif
