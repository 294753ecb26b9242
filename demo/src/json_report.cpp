/* JSON summary: written by hand, the fields fixed and few; see json_report.h. */
#include "json_report.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "file_writer.h"

namespace ppdemo {
namespace {

/* A JSON string; the check names hold no control characters. */
std::string quoted(const char *text)
{
    // Puts a backslash before each quote and backslash, the two printable characters JSON does not
    // allow bare in a string: a\b becomes "a\\b", with the outer quotes included in the result.
    std::string out = "\"";
    for (const char *c = text; *c != '\0'; c++) {
        if (*c == '"' || *c == '\\')
            out += '\\';
        out += *c;
    }
    return out + "\"";
}

void write_options(std::FILE *out, const Options &o)
{
    std::fprintf(out,
                 "  \"options\": {\"frames\": %" PRId32 ", \"streams\": %" PRId32
                 ", \"consumers\": %" PRId32 ", \"consumer_threads\": %" PRId32
                 ", \"deferred_ratio\": %g, \"dirty_ratio\": %g, \"seed\": %" PRIu64
                 ", \"event_every\": %" PRId32 ", \"module\": %s, \"pipeline\": %s},\n",
                 o.frames, o.streams, o.consumers, o.consumer_threads, o.deferred_ratio,
                 o.dirty_ratio, o.seed, o.event_every,
                 o.module_library.empty() ? "null" : quoted(o.module_library.c_str()).c_str(),
                 o.pipeline.empty() ? "null" : quoted(o.pipeline.c_str()).c_str());
}

void write_counts(std::FILE *out, const RunReport &report)
{
    const RunStats &s = report.stats;
    const LedgerTally &t = s.ledger;
    const struct {
        const char *name;
        int64_t value;
    } counts[] = {
        {"buffers", t.buffers},
        {"consumer_answers_in_place", s.consumer_answers_in_place},
        {"consumer_answers_by_event", s.consumer_acks_sent},
        {"consumer_answers_refused", s.consumer_acks_refused},
        {"upstream_in_place", t.upstream_in_place},
        {"upstream_by_event", t.upstream_by_event},
        {"dirty_buffers", t.dirty},
        {"dirty_wrong", t.dirty_wrong},
        {"ordinary_downstream_received", s.down_received},
        {"ordinary_downstream_expected", s.down_expected},
        {"ordinary_upstream_received", s.up_received},
        {"ordinary_upstream_sent", s.up_sent},
        {"pending_at_end", s.pending_at_end},
        {"list_nodes_left", report.list_nodes_left},
        {"library_log_lines", static_cast<int64_t>(report.log_lines)},
        {"worker_hand_offs", s.hand_offs},
    };
    for (const auto &count : counts)
        std::fprintf(out, "  \"%s\": %" PRId64 ",\n", count.name, count.value);
}

void write_figures(std::FILE *out, const RunReport &report)
{
    const LedgerTally &t = report.stats.ledger;
    // Nine decimals keep the run time down to the nanosecond, while the rate below is rounded to a
    // whole number.
    std::fprintf(out, "  \"seconds\": %.9f,\n", report.stats.seconds);
    std::fprintf(out, "  \"buffers_per_second\": %.0f,\n", buffers_per_second(report.stats));
    std::fprintf(out,
                 "  \"latency_ns\": {\"median\": %" PRId64 ", \"p99\": %" PRId64
                 ", \"max\": %" PRId64 "},\n",
                 t.latency_median_ns, t.latency_p99_ns, t.latency_max_ns);
}

void write_checks(std::FILE *out, const std::vector<Check> &checks)
{
    std::fprintf(out, "  \"checks\": [\n");
    for (size_t i = 0; i < checks.size(); i++)
        std::fprintf(out, "    {\"name\": %s, \"passed\": %s, \"applies\": %s}%s\n",
                     quoted(checks[i].name.c_str()).c_str(), checks[i].passed ? "true" : "false",
                     checks[i].applies ? "true" : "false", i + 1 < checks.size() ? "," : "");
    std::fprintf(out, "  ],\n");
    std::fprintf(out, "  \"passed\": %s\n", all_passed(checks) ? "true" : "false");
}

} // namespace

int write_json_report(const std::string &path, const Options &options, const RunReport &report)
{
    // The lambda may capture by reference because write_file calls it before returning. The order
    // of the calls is the order of the members, and the commas rely on it.
    return write_file(path, [&](std::FILE *out) {
        std::fprintf(out, "{\n");
        write_options(out, options);
        write_counts(out, report);
        write_figures(out, report);
        // The checks are worked out once from the report, so the listed results and the overall
        // verdict come from the same vector.
        write_checks(out, run_checks(report));
        std::fprintf(out, "}\n");
    });
}

} // namespace ppdemo
