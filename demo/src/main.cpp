/* ppbase_pipeline: assembles a pipeline around one module (the base module,
 * or a derived module loaded from its library) over the host stand-in,
 * streams diverted buffers and ordinary events through it, checks the
 * outcome and tears everything down. Exit 0 when every check passes. */
#include <cstdio>
#include <cstring>
#include <string>

#include "describe.h"
#include "dot_writer.h"
#include "events.h"
#include "json_report.h"
#include "module_source.h"
#include "nyx_host_actions.h"
#include "options.h"
#include "output.h"
#include "pipeline.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "report.h"

namespace {

using namespace ppdemo;

void print_banner(const Options &options)
{
    if (!options.module_library.empty())
        std::printf("module: %s\n", options.module_library.c_str());
    std::printf("ppbase_pipeline: %d frames on streams", options.frames);
    for (int32_t s = 0; s < options.streams; s++)
        std::printf(" 0x%x", kStreamIdentities[s]);
    std::printf(" to %d consumers\n", options.consumers);
    std::printf("consumers: deferred %.2f, dirty %.2f, ack threads %d, seed %llu\n\n",
                options.deferred_ratio, options.dirty_ratio, options.consumer_threads,
                static_cast<unsigned long long>(options.seed));
}

/* Exit codes: 1 is kept for a failed check (or a module that refused to be
 * assembled), 2 for what the user asked that cannot be done (a library that
 * cannot be loaded among it). */
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::string cannot_write(const std::string &path, int error)
{
    return "cannot write " + path + ": " + std::strerror(error);
}

/* Assembles, runs and tears down; 0, or the exit code with error when the
 * pipeline could not be assembled or its DOT file not written. */
int run_pipeline(const Options &options, const ModuleSource &source, RunStats &stats,
                 std::string &error)
{
    Output output(options);
    Pipeline pipeline(options, source, output);
    if (!pipeline.assemble(error))
        return kExitFailed;
    if (!options.dot_file.empty()) {
        const int dot_error =
            write_topology_dot(options.dot_file, pipeline.clusters(), pipeline.identities());
        if (dot_error != 0) {
            error = cannot_write(options.dot_file, dot_error);
            return kExitUsage;
        }
    }
    pipeline.run();
    stats = pipeline.stats();
    return 0;
}

/* Library lines held back from stderr, shown when the run failed after all. */
void show_held_lines(const ppbase_harness::LogCapture &log)
{
    for (const std::string &line : log.lines())
        std::fprintf(stderr, "%s\n", line.c_str());
}

/* Makes the module, describes it and tears it down as a run would. */
int describe(const ModuleSource &source, std::string &error)
{
    ppbase_harness::ModuleHarness module(source.create("ppbase"), ppbase_harness::Peers::None);
    if (module.module() == nullptr) {
        error = source.loaded() ? source.library() + ": ppbase_module_create made no module"
                                : "base_module_init made no module";
        return kExitFailed;
    }
    describe_module(stdout, module.module(),
                    source.loaded() ? source.library() : std::string("base_module_init"));
    if (source.has_destroy())
        source.destroy(module.hand_back());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string error;
    switch (parse_options(argc, argv, options, error)) {
    case ParseOutcome::Help: print_help(stdout, argv[0]); return 0;
    case ParseOutcome::Error:
        std::fprintf(stderr, "%s: %s (see --help)\n", argv[0], error.c_str());
        return kExitUsage;
    case ParseOutcome::Run: break;
    }
    ModuleSource source;
    if (!options.module_library.empty() && !source.load(options.module_library, error)) {
        std::fprintf(stderr, "%s: cannot load %s: %s\n", argv[0], options.module_library.c_str(),
                     error.c_str());
        return kExitUsage;
    }
    if (options.verbosity == Verbosity::Normal && !options.describe)
        print_banner(options);

    /* Every library line is captured, to be counted; with --count-log, or
     * --quiet twice until a check fails, it is kept off stderr. The harness's
     * capture is the one place that knows which log library prints. */
    const bool show_on_failure = options.verbosity == Verbosity::FailuresOnly && !options.count_log;
    const ppbase_harness::LogCapture log(options.count_log || show_on_failure);
    const int64_t nodes_before = nyx_host_live_list_nodes();
    if (options.describe) {
        const int status = describe(source, error);
        if (status != 0)
            std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return status;
    }
    RunReport report;
    report.plain_base = !source.loaded();
    const int status = run_pipeline(options, source, report.stats, error);
    if (status != 0) {
        if (show_on_failure)
            show_held_lines(log);
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return status;
    }
    report.list_nodes_left = nyx_host_live_list_nodes() - nodes_before;
    report.log_lines = log.lines().size();
    const bool passed = print_report(options, report);
    if (!passed && show_on_failure)
        show_held_lines(log);
    if (!options.json_file.empty()) {
        if (const int json_error = write_json_report(options.json_file, options, report)) {
            std::fprintf(stderr, "%s: %s\n", argv[0],
                         cannot_write(options.json_file, json_error).c_str());
            return kExitUsage;
        }
    }
    return passed ? 0 : kExitFailed;
}
