/* MachineFacts; see machine_facts.h. */
#include "machine_facts.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

namespace orvid_bench {
namespace {

// Returns 0 when the mask cannot be read, which read_machine_facts takes as unknown and not as a
// limit.
int affinity_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 0;
    return CPU_COUNT(&set);
}

// A quota of 200000 over a period of 100000 gives "2.00 cores".
std::string in_cores(double quota, double period)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f cores", quota / period);
    return text;
}

/* cgroup v2 cpu.max ("max 100000" or "200000 100000"), else v1's pair. */
std::string cpu_quota()
{
    std::string quota;
    double period = 0;
    // Falls through to the v1 files when this one is absent or lacks either field; the period
    // check keeps a zero from being divided by.
    if (std::ifstream v2("/sys/fs/cgroup/cpu.max"); v2 >> quota >> period)
        return quota == "max" || period <= 0 ? "none" : in_cores(std::stod(quota), period);
    // A file that cannot be opened leaves its variable as it was, so without v1 files the quota
    // stays -1 and the answer is "none", the same as for v1's own -1, no limit.
    double v1_quota = -1;
    std::ifstream("/sys/fs/cgroup/cpu/cpu.cfs_quota_us") >> v1_quota;
    std::ifstream("/sys/fs/cgroup/cpu/cpu.cfs_period_us") >> period;
    return v1_quota <= 0 || period <= 0 ? "none" : in_cores(v1_quota, period);
}

} // namespace

MachineFacts read_machine_facts()
{
    MachineFacts facts;
    facts.hardware_threads = std::thread::hardware_concurrency();
    facts.usable_cpus = affinity_cpus();
    facts.cpu_quota = cpu_quota();
    // hardware_concurrency may return 0 for unknown, which counts as one thread here. With 8
    // hardware threads and 4 usable CPUs the cap is 4. The quota is only recorded and does not
    // lower the cap.
    int cap = facts.hardware_threads != 0 ? static_cast<int>(facts.hardware_threads) : 1;
    if (facts.usable_cpus > 0)
        cap = std::min(cap, facts.usable_cpus);
    facts.thread_cap = cap;
    return facts;
}

void record_machine_facts(const MachineFacts &facts)
{
    benchmark::AddCustomContext("hardware_concurrency", std::to_string(facts.hardware_threads));
    benchmark::AddCustomContext("nproc", std::to_string(facts.usable_cpus));
    benchmark::AddCustomContext("cpu_quota", facts.cpu_quota);
    benchmark::AddCustomContext("thread_cap", std::to_string(facts.thread_cap));
}

std::vector<int> thread_counts_up_to(int cap)
{
    std::vector<int> counts;
    // The strict comparison keeps cap from appearing twice: 8 gives 1, 2, 4, 8, and 6 gives 1, 2,
    // 4, 6. A cap of 1 gives just 1.
    for (int threads = 1; threads < cap; threads *= 2)
        counts.push_back(threads);
    counts.push_back(cap);
    return counts;
}

} // namespace orvid_bench
