/* Registration of the benchmark families. Each benchmark labels itself with
 * the benchmarks it is to be read against, which tools/bench_report.py turns
 * into ratios:
 *   "vs:A,B"   its median time over the median time of A, then of B;
 *   "scale:A"  its throughput over (threads x the throughput of A). */
#pragma once

#include <string>
#include <vector>

#include "library_api.h"

namespace orvid_bench {

/* fwd_down<suffix>/K:k for k = 1, 2, 4, read against each of refs/K:k;
 * with an empty suffix also fwd_up, read against the K = 1 floors. */
void register_forward_benchmarks(const LibraryApi &api, const std::string &suffix,
                                 const std::vector<std::string> &refs);
/* floor_fwd/K:k and floor_host_send/K:k for k = 1, 2, 4. */
void register_forward_floors();

/* divert_in_place/K:k and divert_later/K:k for k = 1, 2, 4, 8. */
void register_divert_benchmarks(const LibraryApi &api);
/* floor_divert_in_place/K:k and floor_divert_later/K:k for the same k. */
void register_divert_floors();

/* ack_depth/P:p for p = 1, 4, 16, 64, and clock_floor, the timer's own cost. */
void register_depth_benchmarks(const LibraryApi &api);

/* threads_own_module and threads_one_module for each thread count. */
void register_thread_benchmarks(const LibraryApi &api, const std::vector<int> &thread_counts);

/* "vs:" + each ref + "/K:" + k, comma-separated. */
std::string vs_label(const std::vector<std::string> &refs, int k);

} // namespace orvid_bench
