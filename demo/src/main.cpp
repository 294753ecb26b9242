/* ppbase_pipeline: assembles a pipeline over the host stand-in, around one
 * module (the base module, or a derived module loaded from its library) or
 * as a description gives it, streams diverted buffers and ordinary events
 * through it, checks the outcome at every module's ports and tears
 * everything down. Exit 0 when every check passes. */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "crash_report.h"
#include "describe.h"
#include "description.h"
#include "dot_writer.h"
#include "events.h"
#include "json_report.h"
#include "module_source.h"
#include "nyx_host_actions.h"
#include "options.h"
#include "output.h"
#include "pipeline.h"
#include "ppbase_harness/log_capture.h"
#include "report.h"
#include "topology.h"

namespace {

using namespace ppdemo;

void print_banner(const Options &options, const Topology &topology)
{
    if (!options.module_library.empty())
        std::printf("module: %s\n", options.module_library.c_str());
    if (!options.pipeline.empty())
        std::printf("pipeline: %s\n", options.pipeline.c_str());
    std::printf("ppbase_pipeline: %d frames on streams %s to %zu consumers\n", options.frames,
                identity_list(topology.identities).c_str(), topology.consumers.size());
    /* Each sinks element answers as its own properties say. */
    for (const TopologySinks &sinks : topology.sinks)
        std::printf("consumers%s%s: deferred %.2f, dirty %.2f, ack threads %d, seed %llu\n",
                    topology.sinks.size() > 1 ? " " : "",
                    topology.sinks.size() > 1 ? sinks.name.c_str() : "", sinks.deferred_ratio,
                    sinks.dirty_ratio, sinks.threads,
                    static_cast<unsigned long long>(options.seed));
    std::printf("\n");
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

/* Why a pipeline could not be assembled: a loaded module's maker that made
 * none is the user's to fix (2); a module that refused its joins fails (1). */
int assembly_failure(const Pipeline &pipeline, std::string &error)
{
    if (!pipeline.made_none().empty()) {
        error = pipeline.made_none() + ": ppbase_module_create returned NULL, no module to run";
        return kExitUsage;
    }
    return kExitFailed;
}

/* The loader's reason, and for a bare name the way to load a file. */
std::string load_failure(const std::string &library, const std::string &reason)
{
    if (library.find('/') != std::string::npos)
        return reason;
    return reason +
           " (a name without a slash is looked up in the loader's folders only: give "
           "a path, such as ./" +
           library + ")";
}

/* What the run was given: a description, or what --module stands for. */
struct Setup {
    Topology topology;
    ModuleLibraries libraries;
};

/* The description parsed and its topology built, every library loaded;
 * false with error for the user (exit 2). */
bool set_up(const Options &options, Setup &setup, std::string &error)
{
    const ElementDefaults defaults{options.streams, options.deferred_ratio, options.dirty_ratio,
                                   options.consumer_threads};
    Description description;
    if (options.pipeline.empty()) {
        description = shorthand_description(options.module_library, defaults, options.consumers);
    } else if (!parse_description(options.pipeline, defaults, description, error)) {
        error = "bad --pipeline: " + error;
        return false;
    }
    if (!build_topology(description, setup.topology, error)) {
        error = "cannot assemble --pipeline: " + error;
        return false;
    }
    std::vector<std::string> paths;
    for (const TopologyModule &module : setup.topology.modules)
        paths.push_back(module.path);
    std::string failed;
    if (!load_libraries(paths, setup.libraries, failed, error)) {
        error = "cannot load " + failed + ": " + load_failure(failed, error);
        return false;
    }
    return true;
}

/* Assembles, runs and tears down; 0, or the exit code with error when the
 * pipeline could not be assembled or an output file not written. */
int run_pipeline(const Options &options, const Setup &setup, RunStats &stats, std::string &error)
{
    Output output(options);
    Pipeline pipeline(options, setup.topology, setup.libraries, output);
    if (!pipeline.assemble(error))
        return assembly_failure(pipeline, error);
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
    if (!options.trace_json_file.empty()) {
        if (const int json_error = output.timeline().write(options.trace_json_file)) {
            error = cannot_write(options.trace_json_file, json_error);
            return kExitUsage;
        }
    }
    return 0;
}

/* Library lines held back from stderr, shown when the run failed after all. */
void show_held_lines(const ppbase_harness::LogCapture &log)
{
    for (const std::string &line : log.lines())
        std::fprintf(stderr, "%s\n", line.c_str());
}

/* Assembles the pipeline as a run would, describes it as the run uses it
 * (elements, peers, streams, links) and tears everything down. */
int describe(const Options &options, const Setup &setup, std::string &error)
{
    Output output(options);
    Pipeline pipeline(options, setup.topology, setup.libraries, output);
    if (!pipeline.assemble(error))
        return assembly_failure(pipeline, error);
    describe_pipeline(stdout, setup.topology, pipeline.modules());
    return 0;
}

/* The library's "[ERR]" lines that no --allow-line declares. */
UndeclaredLines undeclared_lines(const ppbase_harness::LogCapture &log,
                                 const std::vector<std::string> &allowed)
{
    UndeclaredLines undeclared;
    for (const ppbase_harness::LoggedLine &line : log.logged()) {
        if (!ppbase_harness::is_error_line(line.text))
            continue;
        const bool declared =
            std::any_of(allowed.begin(), allowed.end(), [&line](const std::string &pattern) {
                return line.text.rfind("[ERR] " + pattern + ",", 0) == 0;
            });
        if (declared || undeclared.count++ != 0)
            continue;
        undeclared.first = line.text;
        undeclared.delivering = line.context;
    }
    return undeclared;
}

} // namespace

int main(int argc, char **argv)
{
    /* A crash must not take the trace with it: into a pipe or a file, each
     * line goes out whole as it is printed. */
    if (isatty(STDOUT_FILENO) == 0)
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    install_crash_report();
    Options options;
    std::string error;
    switch (parse_options(argc, argv, options, error)) {
    case ParseOutcome::Help: print_help(stdout, argv[0]); return 0;
    case ParseOutcome::Error:
        std::fprintf(stderr, "%s: %s (see --help)\n", argv[0], error.c_str());
        return kExitUsage;
    case ParseOutcome::Run: break;
    }
    Setup setup;
    if (!set_up(options, setup, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return kExitUsage;
    }
    if (options.verbosity == Verbosity::Normal && !options.describe)
        print_banner(options, setup.topology);

    /* Every library line is captured, to be counted; with --count-log, or
     * --quiet twice until a check fails, it is kept off stderr. The harness's
     * capture is the one place that knows which log library prints. */
    const bool show_on_failure = options.verbosity == Verbosity::FailuresOnly && !options.count_log;
    const ppbase_harness::LogCapture log(options.count_log || show_on_failure);
    const int64_t nodes_before = nyx_host_live_list_nodes();
    if (options.describe) {
        const int status = describe(options, setup, error);
        if (status != 0)
            std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return status;
    }
    RunReport report;
    const int status = run_pipeline(options, setup, report.stats, error);
    if (status != 0) {
        if (show_on_failure)
            show_held_lines(log);
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return status;
    }
    report.list_nodes_left = nyx_host_live_list_nodes() - nodes_before;
    report.log_lines = log.lines().size();
    report.undeclared = undeclared_lines(log, options.allowed_lines);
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
