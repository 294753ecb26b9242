/* Marks the code whose instructions tools/run_bench.sh --ir counts: under
 * callgrind started with --collect-atstart=no, collection runs only between
 * open and close, which the benchmarks put right around their timed part.
 * Outside valgrind both are a few instructions that do nothing. Without
 * valgrind's headers at build time they are empty, and the run's context
 * says so (instruction_window: none), which run_bench.sh --ir refuses. */
#pragma once

#ifdef ORVID_BENCH_CALLGRIND
#include <valgrind/callgrind.h>
#endif

namespace orvid_bench {

inline void instruction_window_open()
{
#ifdef ORVID_BENCH_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

inline void instruction_window_close()
{
#ifdef ORVID_BENCH_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

inline const char *instruction_window_kind()
{
#ifdef ORVID_BENCH_CALLGRIND
    return "callgrind";
#else
    return "none";
#endif
}

} // namespace orvid_bench
