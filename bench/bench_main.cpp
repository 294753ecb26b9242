/* ppbase_bench: every benchmark family against the linked library, with the
 * floors in the same run. Google Benchmark's flags apply. */
#include <android/log.h>
#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "benchmarks.h"
#include "machine_facts.h"

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    alloc_count_locate_libraries();
    /* Module setup logs a line per module; keep the report readable. */
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);

    const orvid_bench::MachineFacts facts = orvid_bench::read_machine_facts();
    orvid_bench::record_machine_facts(facts);

    const orvid_bench::LibraryApi api{base_module_init, base_port_destroy, base_module_deinit};
    orvid_bench::register_forward_floors();
    orvid_bench::register_forward_benchmarks(api, "", {"floor_fwd", "floor_host_send"});
    orvid_bench::register_divert_floors();
    orvid_bench::register_divert_benchmarks(api);
    orvid_bench::register_depth_benchmarks(api);
    orvid_bench::register_thread_benchmarks(api, orvid_bench::thread_counts_up_to(facts.thread_cap));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
