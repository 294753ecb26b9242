/* A fixed iteration count for every benchmark, for runs under callgrind,
 * where the count of instructions must be divided by a known number of
 * operations: --iterations=N on the command line of ppbase_bench. Without
 * it Google Benchmark chooses the count by time as usual. */
#pragma once

#include <benchmark/benchmark.h>

namespace orvid_bench {

/* Takes --iterations=N out of argv, before Google Benchmark reads it.
 * False when the value is not a positive number. */
bool take_iterations_flag(int *argc, char **argv);

/* Applies the fixed count, if any, to a benchmark just registered. */
benchmark::internal::Benchmark *with_run_length(benchmark::internal::Benchmark *benchmark);

} // namespace orvid_bench
