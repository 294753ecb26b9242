/* The run's summary and its checks, each shown PASS or FAIL. */
#pragma once

#include <cstdint>
#include <vector>

#include "options.h"
#include "pipeline.h"

namespace ppdemo {

/* Everything the report reads, gathered once the pipeline is gone. */
struct RunReport {
    RunStats stats;
    int64_t list_nodes_left = 0; /* host list nodes alive after tear-down, over those before */
    uint64_t log_lines = 0;      /* lines the library logged */
};

struct Check {
    const char *name;
    bool passed;
};

/* The run's checks, in the order they are shown. */
std::vector<Check> run_checks(const RunReport &report);
bool all_passed(const std::vector<Check> &checks);

/* Buffers diverted over RunStats::seconds. */
double buffers_per_second(const RunStats &stats);

/* Prints what the options ask for; true when every check passed. */
bool print_report(const Options &options, const RunReport &report);

} // namespace ppdemo
