/* What the machine offers to the thread benchmarks: the processors the C++
 * runtime reports, those this process may run on (what nproc prints), and a
 * CPU quota if the control group sets one. They are recorded in the
 * benchmark output's context, so a result carries the machine it ran on. */
#pragma once

#include <string>
#include <vector>

namespace orvid_bench {

struct MachineFacts {
    unsigned hardware_threads = 0; /* std::thread::hardware_concurrency */
    int usable_cpus = 0;           /* the affinity mask, as nproc counts it */
    std::string cpu_quota;         /* "none", or the quota in cores */
    int thread_cap = 1;            /* hardware_threads, capped at usable_cpus */
};

MachineFacts read_machine_facts();
void record_machine_facts(const MachineFacts &facts);

/* 1, 2, 4, ... below cap, then cap. */
std::vector<int> thread_counts_up_to(int cap);

} // namespace orvid_bench
