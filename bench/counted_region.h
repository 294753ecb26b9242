/* The allocation and host-list counters of one timed loop, reported per
 * iteration: mallocs made by the library itself, by the host stand-in (list
 * nodes its per-thread cache could not serve), by anything else, list nodes
 * taken (nyx_list_append calls) and list nodes still alive at the end. It
 * also spans the loop with the instruction window (instruction_window.h).
 * Open it right before the loop and finish it right after; single-thread
 * benchmarks only, since the host's call counters are process-wide. */
#pragma once

#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "instruction_window.h"
#include "nyx_host_actions.h"

namespace orvid_bench {

class CountedRegion {
public:
    CountedRegion()
        : appends_(nyx_host_call_count(NYX_HOST_CALL_LIST_APPEND)),
          live_nodes_(nyx_host_live_list_nodes())
    {
        alloc_count_begin();
        instruction_window_open();
    }

    void finish(benchmark::State &state)
    {
        instruction_window_close();
        const alloc_tally tally = alloc_count_end();
        const uint64_t appends = nyx_host_call_count(NYX_HOST_CALL_LIST_APPEND) - appends_;
        const auto per_op = benchmark::Counter::kAvgIterations;
        state.counters["lib_malloc"] =
            benchmark::Counter(static_cast<double>(tally.library), per_op);
        state.counters["host_malloc"] = benchmark::Counter(static_cast<double>(tally.host), per_op);
        state.counters["other_malloc"] =
            benchmark::Counter(static_cast<double>(tally.other), per_op);
        state.counters["list_nodes"] = benchmark::Counter(static_cast<double>(appends), per_op);
        state.counters["nodes_left"] =
            static_cast<double>(nyx_host_live_list_nodes() - live_nodes_);
    }

private:
    uint64_t appends_;
    int64_t live_nodes_;
};

} // namespace orvid_bench
