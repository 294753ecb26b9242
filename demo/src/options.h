/* The runner's command line: what the pipeline looks like, how the consumers
 * answer, and what is printed. */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ppdemo {

/* How much the runner prints besides the library's own log lines. */
enum class Verbosity {
    Normal,       /* banner, progress on a terminal, summary */
    SummaryOnly,  /* --quiet */
    FailuresOnly, /* --quiet twice: nothing unless a check fails */
};

struct Options {
    int32_t frames = 2000;
    int32_t consumers = 2;
    int32_t streams = 2;
    double deferred_ratio = 0.5;
    double dirty_ratio = 0.25;
    int32_t consumer_threads = 0;
    uint64_t seed = 1;
    int32_t event_every = 16; /* 0: no ordinary events */
    bool trace = false;
    Verbosity verbosity = Verbosity::Normal;
    bool count_log = false;
    std::string dot_file;
    std::string json_file;
    std::string trace_json_file; /* --trace-json: the run's timeline */
    std::string module_library;  /* --module: a derived module's shared library */
    std::string pipeline;        /* --pipeline: the pipeline's description */
    /* --allow-line FUNCTION:LINE: "[ERR]" lines the run declares. */
    std::vector<std::string> allowed_lines;
    bool describe = false; /* --describe: print the assembled pipeline's ports and exit */
};

enum class ParseOutcome { Run, Help, Error };

/* Fills options from argv; on Error, error says what was wrong. */
ParseOutcome parse_options(int argc, char **argv, Options &options, std::string &error);

void print_help(std::FILE *out, const char *program);

} // namespace ppdemo
