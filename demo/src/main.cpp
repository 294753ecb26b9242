/* ppbase_pipeline: assembles a pipeline around one base module over the host
 * stand-in, streams diverted buffers and ordinary events through it, checks
 * the outcome and tears everything down. Exit 0 when every check passes. */
#include <cstdio>
#include <string>

#include "dot_writer.h"
#include "events.h"
#include "log_counter.h"
#include "nyx_host_actions.h"
#include "options.h"
#include "output.h"
#include "pipeline.h"
#include "report.h"

namespace {

using namespace ppdemo;

void print_banner(const Options &options)
{
    std::printf("ppbase_pipeline: %d frames on streams", options.frames);
    for (int32_t s = 0; s < options.streams; s++)
        std::printf(" 0x%x", kStreamIdentities[s]);
    std::printf(" to %d consumers\n", options.consumers);
    std::printf("consumers: deferred %.2f, dirty %.2f, ack threads %d, seed %llu\n\n",
                options.deferred_ratio, options.dirty_ratio, options.consumer_threads,
                static_cast<unsigned long long>(options.seed));
}

/* Assembles, runs and tears down; false (with error) when the pipeline could
 * not be assembled or its DOT file not written. */
bool run_pipeline(const Options &options, RunStats &stats, std::string &error)
{
    Output output(options);
    Pipeline pipeline(options, output);
    if (!pipeline.assemble(error))
        return false;
    if (!options.dot_file.empty() &&
        !write_topology_dot(options.dot_file, pipeline.clusters(), pipeline.identities())) {
        error = "cannot write " + options.dot_file;
        return false;
    }
    pipeline.run();
    stats = pipeline.stats();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string error;
    switch (parse_options(argc, argv, options, error)) {
    case ParseOutcome::Help:
        print_help(stdout, argv[0]);
        return 0;
    case ParseOutcome::Error:
        std::fprintf(stderr, "%s: %s (see --help)\n", argv[0], error.c_str());
        return 2;
    case ParseOutcome::Run:
        break;
    }
    start_log_counter(!options.count_log);
    if (options.verbosity == Verbosity::Normal)
        print_banner(options);

    const int64_t nodes_before = nyx_host_live_list_nodes();
    RunReport report;
    if (!run_pipeline(options, report.stats, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    report.list_nodes_left = nyx_host_live_list_nodes() - nodes_before;
    report.log_lines = logged_lines();
    return print_report(options, report) ? 0 : 1;
}
