/* The fixed iteration count; see run_length.h. */
#include "run_length.h"

#include <cstdlib>
#include <cstring>

namespace orvid_bench {
namespace {

// 0 means no fixed count. with_run_length reads it as each benchmark is registered, so the flag
// must be taken before registration.
benchmark::IterationCount g_iterations = 0;

} // namespace

bool take_iterations_flag(int *argc, char **argv)
{
    static const char kFlag[] = "--iterations=";
    int kept = 0;
    bool valid = true;
    for (int i = 0; i < *argc; i++) {
        // Other arguments are moved down over the removed ones, in their order; kept never passes
        // i.
        if (std::strncmp(argv[i], kFlag, sizeof(kFlag) - 1) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        char *end = nullptr;
        const long long value = std::strtoll(argv[i] + sizeof(kFlag) - 1, &end, 10);
        // The whole text must be digits of a positive number: "10x" stops at x, and an empty value
        // parses as 0. One bad value makes the result false and the count 0 even if a good one
        // follows; of several good ones the last wins.
        valid = valid && end != nullptr && *end == '\0' && value > 0;
        g_iterations = valid ? value : 0;
    }
    *argc = kept;
    return valid;
}

benchmark::internal::Benchmark *with_run_length(benchmark::internal::Benchmark *benchmark)
{
    return g_iterations > 0 ? benchmark->Iterations(g_iterations) : benchmark;
}

} // namespace orvid_bench
