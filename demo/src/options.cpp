/* Parsing the runner's options with getopt_long, each value range-checked. */
#include "options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace ppdemo {
namespace {

// Turns argv into an Options in one pass: getopt_long matches an argument against kLongOptions and
// yields an OptionId, and apply converts the value through a parse helper and stores it. Fields
// not named on the command line keep what the caller put there. The first bad option or value ends
// the pass, as does a request for help, and what was stored before it stays stored. Leftover
// arguments are looked at only after the loop. getopt's own state is global, so parse_options must
// not run on two threads at once.
constexpr int32_t kMaxFrames = 1000000;
constexpr int32_t kMaxThreads = 64;

enum OptionId {
    kFrames = 1000,
    kConsumers,
    kStreams,
    kDeferredRatio,
    kDirtyRatio,
    kConsumerThreads,
    kSeed,
    kEventEvery,
    kTrace,
    kQuiet,
    kCountLog,
    kDot,
    kJson,
    kTraceJson,
    kModule,
    kDescribe,
    kPipeline,
    kAllowLine,
    kHelp,
};

const option kLongOptions[] = {
    {"frames", required_argument, nullptr, kFrames},
    {"consumers", required_argument, nullptr, kConsumers},
    {"streams", required_argument, nullptr, kStreams},
    {"deferred-ratio", required_argument, nullptr, kDeferredRatio},
    {"dirty-ratio", required_argument, nullptr, kDirtyRatio},
    {"consumer-threads", required_argument, nullptr, kConsumerThreads},
    {"seed", required_argument, nullptr, kSeed},
    {"event-every", required_argument, nullptr, kEventEvery},
    {"trace", no_argument, nullptr, kTrace},
    {"quiet", no_argument, nullptr, kQuiet},
    {"count-log", no_argument, nullptr, kCountLog},
    {"dot", required_argument, nullptr, kDot},
    {"json", required_argument, nullptr, kJson},
    {"trace-json", required_argument, nullptr, kTraceJson},
    {"module", required_argument, nullptr, kModule},
    {"describe", no_argument, nullptr, kDescribe},
    {"pipeline", required_argument, nullptr, kPipeline},
    {"allow-line", required_argument, nullptr, kAllowLine},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// Takes a decimal number within low..high, both included; on failure out keeps its old value. With
// 1..8, "8" passes, while "9", "8x" and an empty text are refused.
bool parse_int(const char *text, int32_t low, int32_t high, int32_t &out)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The range is checked while the value is still a long; narrowed first, 4294967297 would turn
    // into 1 and pass where long has 64 bits.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool parse_ratio(const char *text, double &out)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    // Written as a negated "inside the range" because strtod also reads "nan": both comparisons
    // are then false and the text is refused, whereas value < 0.0 || value > 1.0 would let it
    // through.
    if (end == text || *end != '\0' || !(value >= 0.0 && value <= 1.0))
        return false;
    out = value;
    return true;
}

bool parse_seed(const char *text, uint64_t &out)
{
    char *end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is octal and gives 8, "10" is 10.
    const unsigned long long value = std::strtoull(text, &end, 0);
    // strtoull accepts a minus sign and wraps the result, so "-1" would otherwise become the seed
    // 18446744073709551615.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-')
        return false;
    out = value;
    return true;
}

/* "base_port_destroy:807": a function's name and a line number. */
bool parse_line_pattern(const char *text, std::vector<std::string> &out)
{
    const std::string pattern = text;
    const size_t colon = pattern.find(':');
    if (colon == 0 || colon == std::string::npos || colon + 1 == pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); i++) {
        const char c = pattern[i];
        const bool ok = i < colon ? (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
                                  : i == colon || std::isdigit(static_cast<unsigned char>(c));
        if (!ok)
            return false;
    }
    out.push_back(pattern);
    return true;
}

/* Applies one option; false when its value is out of range. */
bool apply(int id, const char *value, Options &options)
{
    switch (id) {
    case kFrames: return parse_int(value, 1, kMaxFrames, options.frames);
    case kConsumers: return parse_int(value, 1, 8, options.consumers);
    case kStreams: return parse_int(value, 1, 4, options.streams);
    case kDeferredRatio: return parse_ratio(value, options.deferred_ratio);
    case kDirtyRatio: return parse_ratio(value, options.dirty_ratio);
    case kConsumerThreads: return parse_int(value, 0, kMaxThreads, options.consumer_threads);
    case kSeed: return parse_seed(value, options.seed);
    case kEventEvery: return parse_int(value, 0, kMaxFrames, options.event_every);
    case kTrace: options.trace = true; return true;
    case kQuiet:
        options.verbosity = options.verbosity == Verbosity::Normal ? Verbosity::SummaryOnly
                                                                   : Verbosity::FailuresOnly;
        return true;
    case kCountLog: options.count_log = true; return true;
    case kDot: options.dot_file = value; return !options.dot_file.empty();
    case kJson: options.json_file = value; return !options.json_file.empty();
    case kTraceJson: options.trace_json_file = value; return !options.trace_json_file.empty();
    case kModule: options.module_library = value; return !options.module_library.empty();
    case kDescribe: options.describe = true; return true;
    case kPipeline: options.pipeline = value; return !options.pipeline.empty();
    case kAllowLine: return parse_line_pattern(value, options.allowed_lines);
    default: return false;
    }
}

} // namespace

ParseOutcome parse_options(int argc, char **argv, Options &options, std::string &error)
{
    optind = 1;
    opterr = 0;
    int id;
    int index = 0;
    while ((id = getopt_long(argc, argv, "hq", kLongOptions, &index)) != -1) {
        if (id == 'h' || id == kHelp)
            return ParseOutcome::Help;
        if (id == 'q')
            id = kQuiet;
        if (id == '?') {
            error = std::string("unknown option or missing value: ") + argv[optind - 1];
            return ParseOutcome::Error;
        }
        if (!apply(id, optarg, options)) {
            error = std::string("bad value for --") + kLongOptions[index].name + ": " + optarg;
            return ParseOutcome::Error;
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument: ") + argv[optind];
        return ParseOutcome::Error;
    }
    if (!options.pipeline.empty() && !options.module_library.empty()) {
        error = "--module stands for a description of its own: give it as module path=LIB "
                "in --pipeline instead";
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

void print_help(std::FILE *out, const char *program)
{
    std::fprintf(
        out,
        "Usage: %s [options]\n"
        "\n"
        "Assembles a pipeline over the host stand-in: an upstream peer feeding the sink\n"
        "port of one module (the base module, base_module_init, or one loaded with\n"
        "--module), which carries the streams to its source ports, each joined to a\n"
        "downstream consumer; or any pipeline of modules a description gives\n"
        "(--pipeline). Sends diverted buffers (module event 38) from upstream, lets\n"
        "the consumers acknowledge them in place or later by event 39, checks at every\n"
        "module's ports that every buffer comes back upstream exactly once with the\n"
        "right dirty flag, and that the library logged no [ERR] line the run did not\n"
        "declare, and prints a summary.\n"
        "\n"
        "Module:\n"
        "  --pipeline DESC       the pipeline, elements joined by \" ! \" (docs/runner.md):\n"
        "                          src streams=N\n"
        "                          module [path=LIB]\n"
        "                          sinks consumers=N answer=inplace|later|mixed\n"
        "                                threads=K dirty=R\n"
        "                        any with name=NAME, module and sinks with\n"
        "                        streams=ID,... (what they carry of the upstream's);\n"
        "                        \"NAME.\" starts a further branch from an element, or\n"
        "                        ends one in it. Unset properties take the options'\n"
        "                        values below, consumers=1\n"
        "  --module LIB          run the derived module in the shared library LIB (a\n"
        "                        path; a bare name is looked up in the loader's folders\n"
        "                        only): it exports ppbase_module_create and may export\n"
        "                        ppbase_module_destroy (ppbase_harness/runner_entry.h);\n"
        "                        without the destroy the runner releases the streams,\n"
        "                        parts the peers, destroys the ports and calls\n"
        "                        base_module_deinit. Checks that only the plain base\n"
        "                        module meets are shown, not counted\n"
        "  --describe            assemble the pipeline, print its elements by name and\n"
        "                        each port of every module (the base operations it\n"
        "                        replaced, its peer, its streams with their links) and\n"
        "                        exit\n"
        "\n"
        "Pipeline:\n"
        "  --frames N            frames to send, 1..%d (default 2000); each frame\n"
        "                        diverts one buffer on every stream\n"
        "  --consumers N         downstream consumers, one per source port, 1..8 (2)\n"
        "  --streams N           streams 0x101, 0x202, 0x303, 0x404 in that order,\n"
        "                        1..4 (2)\n"
        "  --event-every K       every K-th frame one ordinary event per stream goes\n"
        "                        downstream and one upstream; 0 sends none (16)\n"
        "\n"
        "Consumers:\n"
        "  --deferred-ratio R    share of answers given later by event 39, 0..1 (0.5)\n"
        "  --dirty-ratio R       share of answers that report the buffer dirty (0.25)\n"
        "  --consumer-threads N  worker threads that send the deferred acknowledgements,\n"
        "                        0..%d, handed over in batches of 32; 0 sends them\n"
        "                        from the main thread after each frame (0)\n"
        "  --seed S              seed of the consumers' choices; a seed gives the same\n"
        "                        choices whatever the thread timing (1)\n"
        "\n"
        "Output:\n"
        "  --trace               one line per send and per acknowledgement, with the\n"
        "                        library's line beside each refusal\n"
        "  --trace-json FILE     write the run's timeline in the trace-event format\n"
        "                        (open it in ui.perfetto.dev or chrome://tracing): a\n"
        "                        slice per divert and answer, a flow per buffer\n"
        "  --allow-line F:N      declares the library's line \"[ERR] F:N, ...\" (function\n"
        "                        and line number), which then fails no run; repeatable\n"
        "  -q, --quiet           summary only; twice: nothing unless a check fails\n"
        "  --count-log           count the library's log lines instead of printing\n"
        "                        them to stderr\n"
        "  --dot FILE            write the assembled topology as Graphviz DOT\n"
        "  --json FILE           write the summary and the checks as JSON\n"
        "  -h, --help            this page\n"
        "\n"
        "Figures: buffers per second is the buffers diverted over the time from the\n"
        "first divert until every acknowledgement has come back upstream. Latency is\n"
        "per buffer, from the divert call to its acknowledgement upstream (the call's\n"
        "return when acknowledged in place): median, 99th percentile, maximum.\n"
        "\n"
        "Exit code: 0 when every check passes, 1 when one fails, 2 for a bad command\n"
        "line or description, an output file that cannot be written, a module library that cannot "
        "be\n"
        "loaded or whose ppbase_module_create returns NULL. On a crash the signal and\n"
        "the last trace line go to stderr; stdout is flushed line by line when it is\n"
        "not a terminal.\n",
        program, kMaxFrames, kMaxThreads);
}

} // namespace ppdemo
