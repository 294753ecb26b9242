/* The model check's driver: runs every scenario file's scenarios, or one
 * of them, under the context-bound and the random scheduler. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scenario_fixture.h"

namespace {

constexpr unsigned kSwitchPointsPerIteration = 20000;

/* Runs one scenario under both schedulers (the context-bound one unless
 * bound is 0); gives the failed runs. */
int run_both(const scenario::Run &run, long iterations, int bound, bool stop_at_failure)
{
    rl::test_params bounded;
    bounded.search_type = rl::sched_bound;
    bounded.context_bound = bound < 0 ? run.context_bound : static_cast<unsigned>(bound);
    rl::test_params random;
    random.search_type = rl::sched_random;
    /* A ring of 128 nested arrivals passes more switch points than
     * Relacy's default bound, which it would take for a livelock. */
    for (rl::test_params *params : {&bounded, &random})
        params->execution_depth_limit = kSwitchPointsPerIteration;
    random.iteration_count = static_cast<rl::iteration_t>(
        run.random_cap != 0 && run.random_cap < iterations ? run.random_cap : iterations);
    int failed = 0;
    for (rl::test_params *params : {&bounded, &random}) {
        if (params == &bounded && bound == 0)
            continue;
        const bool passed = run.simulate(*params);
        std::printf("%s: %s, %s scheduler, %llu iterations\n", passed ? "PASS" : "FAIL", run.name,
                    params == &bounded ? "context-bound" : "random",
                    static_cast<unsigned long long>(params->stop_iteration));
        std::fflush(stdout);
        failed += passed ? 0 : 1;
        if (!passed && stop_at_failure)
            break;
    }
    return failed;
}

} // namespace

/* Usage: ppbase_model_check [-x] [random iterations] [context bound]
 * [scenario] (context bound: each scenario's own when left out or -1, 0
 * for no exhaustive search; scenario numbered from 1 across the files, in
 * the order below, all when left out; -x: stop at the first failing run).
 * Exit 0 when every scenario run passes under both schedulers.
 * ORVID_MODEL_LOG=1 prints the library's log lines to stderr. */
int main(int argc, char **argv)
{
    bool stop_at_failure = false;
    if (argc > 1 && std::strcmp(argv[1], "-x") == 0) {
        stop_at_failure = true;
        argc--;
        argv++;
    }
    const long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
    const int bound = argc > 2 ? std::atoi(argv[2]) : -1;
    const int only = argc > 3 ? std::atoi(argv[3]) : 0;
    int failed = 0;
    int number = 0;
    for (const scenario::Runs runs :
         {scenario::walk_runs(), scenario::entry_runs(), scenario::module_runs()}) {
        for (const scenario::Run *run = runs.first; run != runs.first + runs.count; run++) {
            if (only != 0 && ++number != only)
                continue;
            failed += run_both(*run, iterations, bound, stop_at_failure);
            if (failed != 0 && stop_at_failure)
                return 1;
        }
    }
    return failed == 0 ? 0 : 1;
}
