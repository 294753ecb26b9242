/* The run's summary and its checks, each shown PASS or FAIL: those of the
 * buffers at every module's ports once per module, then those of the whole
 * pipeline. A check that holds for the plain base module only is shown, not
 * counted, for a module the runner loaded. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "pipeline.h"

namespace ppdemo {

/* The library's "[ERR]" lines that the run did not declare: the first,
 * with the call the runner was delivering when it was logged. */
struct UndeclaredLines {
    int64_t count = 0;
    std::string first;
    std::string delivering; /* "" when the runner was delivering nothing */
};

/* Everything the report reads, gathered once the pipeline is gone. */
struct RunReport {
    RunStats stats;
    int64_t list_nodes_left = 0; /* host list nodes alive after tear-down, over those before */
    uint64_t log_lines = 0;      /* lines the library logged */
    UndeclaredLines undeclared;
};

struct Check {
    std::string name;
    bool passed;
    /* False for a check that only the plain base module meets, on a loaded
     * module: shown with its outcome, never failing the run. */
    bool applies = true;
    /* What failed, naming a buffer where one did; empty when it passed. */
    std::string detail = {};
};

/* The run's checks, in the order they are shown. */
std::vector<Check> run_checks(const RunReport &report);
/* Every check that applies passed. */
bool all_passed(const std::vector<Check> &checks);

/* Buffers diverted over RunStats::seconds. */
double buffers_per_second(const RunStats &stats);

/* Prints what the options ask for; true when every check passed. */
bool print_report(const Options &options, const RunReport &report);

} // namespace ppdemo
