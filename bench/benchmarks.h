/* Registration of the benchmark families. Each benchmark labels itself with
 * the benchmarks it is to be read against, which tools/bench_report.py turns
 * into ratios:
 *   "vs:A,B"   its median time over the median time of A, then of B;
 *   "rate:A,B" its median throughput over the median throughput of A, then of B;
 *   "scale:A"  its throughput over (threads x the throughput of A). */
#pragma once

#include <string>
#include <vector>

#include "library_api.h"

namespace orvid_bench {

/* Benchmarks of the library are named plainly and read against their
 * floors; the same benchmarks run on the floor modules (fair_floor.h) are
 * named with these prefixes and read against nothing. */
constexpr const char *kFairFloorPrefix = "fair_floor_";
constexpr const char *kLeanFloorPrefix = "lean_floor_";

/* <prefix>fwd_down<suffix>/K:k for k = 1, 2, 4, read against each of
 * refs/K:k; with an empty suffix also <prefix>fwd_up, read against the K = 1
 * floors, fair_floor_fwd_up and lean_floor_fwd_up when refs are given. */
void register_forward_benchmarks(const LibraryApi &api, const std::string &prefix,
                                 const std::string &suffix, const std::vector<std::string> &refs);
/* floor_fwd/K:k and floor_host_send/K:k for k = 1, 2, 4. */
void register_forward_floors();

/* <prefix>divert_in_place/K:k and <prefix>divert_later/K:k for k = 1, 2, 4,
 * 8; with an empty prefix read against the floors, the fair floors and the
 * lean floors. */
void register_divert_benchmarks(const LibraryApi &api, const std::string &prefix);
/* floor_divert_in_place/K:k and floor_divert_later/K:k for the same k. */
void register_divert_floors();

/* ack_depth/P:p for p = 1, 4, 16, 64, and clock_floor, the timer's own cost. */
void register_depth_benchmarks(const LibraryApi &api);

/* threads_own_module and threads_one_module for each thread count, and
 * fair_floor_threads_one_module on the fair floor module (fair_api). */
void register_thread_benchmarks(const LibraryApi &api, const LibraryApi &fair_api,
                                const std::vector<int> &thread_counts);

/* cross_thread_ack/T:t for t = 1, 2, 3 acknowledging threads on the
 * library, and on the fair floor module taking pending_lock as the library
 * does (fair_api) and with a plain mutex (plain_fair_api). */
void register_cross_thread_benchmarks(const LibraryApi &api, const LibraryApi &fair_api,
                                      const LibraryApi &plain_fair_api);

/* camera_module/S:s/W:w for s = 2, 3, 4 streams and w = 2, 3, 4 workers,
 * read against camera_module/S:1/W:0 (camera_benchmarks.cpp). */
void register_camera_benchmarks(const LibraryApi &api);

/* "vs:" + each ref + "/K:" + k, comma-separated. */
std::string vs_label(const std::vector<std::string> &refs, int k);

} // namespace orvid_bench
