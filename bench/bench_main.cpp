/* ppbase_bench: every benchmark family against the linked library, with the
 * floors and the fair floors in the same run. Google Benchmark's flags
 * apply, and --iterations=N (run_length.h). */
#include <android/log.h>
#include <benchmark/benchmark.h>

#include <cstdio>

#include "alloc_count.h"
#include "benchmarks.h"
#include "floor_library.h"
#include "instruction_window.h"
#include "machine_facts.h"
#include "nyx_host_actions.h"
#include "run_length.h"

int main(int argc, char **argv)
{
    if (!orvid_bench::take_iterations_flag(&argc, argv)) {
        std::fprintf(stderr, "--iterations takes a positive number\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    /* Module setup logs a line per module; keep the report readable. */
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    /* A device host keeps its list nodes where it made them (from a cache);
     * the stand-in moves them on every change only to catch stale readers. */
    nyx_host_set_list_relocation(NYX_FALSE);

    const orvid_bench::MachineFacts facts = orvid_bench::read_machine_facts();
    orvid_bench::record_machine_facts(facts);
    benchmark::AddCustomContext("instruction_window", orvid_bench::instruction_window_kind());

    orvid_bench::FloorApis floors{};
    if (!orvid_bench::load_floors(&floors))
        return 1;
    alloc_count_locate_libraries();

    using orvid_bench::kFairFloorPrefix;
    using orvid_bench::kLeanFloorPrefix;
    const orvid_bench::LibraryApi api{base_module_init, base_port_destroy, base_module_deinit};
    orvid_bench::register_forward_floors();
    orvid_bench::register_forward_benchmarks(floors.fair, kFairFloorPrefix, "", {});
    orvid_bench::register_forward_benchmarks(floors.lean, kLeanFloorPrefix, "", {});
    orvid_bench::register_forward_benchmarks(api, "", "",
                                             {"floor_fwd", "floor_host_send",
                                              std::string(kFairFloorPrefix) + "fwd_down",
                                              std::string(kLeanFloorPrefix) + "fwd_down"});
    orvid_bench::register_divert_floors();
    orvid_bench::register_divert_benchmarks(floors.fair, kFairFloorPrefix);
    orvid_bench::register_divert_benchmarks(floors.lean, kLeanFloorPrefix);
    orvid_bench::register_divert_benchmarks(api, "");
    orvid_bench::register_depth_benchmarks(api);
    orvid_bench::register_thread_benchmarks(api, floors.fair,
                                            orvid_bench::thread_counts_up_to(facts.thread_cap));
    orvid_bench::register_cross_thread_benchmarks(api, floors.fair, floors.fair_plain_mutex);
    orvid_bench::register_camera_benchmarks(api);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
