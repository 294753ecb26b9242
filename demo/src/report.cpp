/* The report: the counts, then one line per check. In failures-only mode
 * just the failing checks appear. */
#include "report.h"

#include <algorithm>
#include <cstdio>

namespace ppdemo {

std::vector<Check> run_checks(const RunReport &report)
{
    const RunStats &s = report.stats;
    const LedgerTally &t = s.ledger;
    return {
        {"every buffer reached every consumer once", t.misdelivered == 0},
        {"every divert call accepted, its identity left as it was", s.diverts_refused == 0},
        {"every acknowledgement event accepted by the module", t.acks_refused == 0},
        {"exactly one acknowledgement upstream per buffer",
         t.upstream_not_once == 0 && t.stray_acks == 0 &&
             t.upstream_in_place + t.upstream_by_event == t.buffers},
        {"upstream acknowledgements carry the divert's identity", t.wrong_identity == 0},
        {"merged dirty flag is the OR of the consumers' reports", t.dirty_wrong == 0},
        {"ordinary events reached every receiver, nothing else arrived",
         s.events_refused == 0 && s.down_received == s.down_expected &&
             s.up_received == s.up_sent && s.unexpected == 0},
        {"no record pending at the end", s.pending_at_end == 0},
        {"nothing left allocated in host lists after tear-down", report.list_nodes_left == 0},
    };
}

bool all_passed(const std::vector<Check> &checks)
{
    return std::all_of(checks.begin(), checks.end(), [](const Check &c) { return c.passed; });
}

double buffers_per_second(const RunStats &stats)
{
    return stats.seconds > 0 ? static_cast<double>(stats.ledger.buffers) / stats.seconds : 0.0;
}

namespace {

void print_counts(const Options &options, const RunReport &report)
{
    const RunStats &s = report.stats;
    const LedgerTally &t = s.ledger;
    std::printf("buffers diverted               %lld\n", static_cast<long long>(t.buffers));
    std::printf("consumer answers in place      %lld\n",
                static_cast<long long>(t.answers_in_place));
    std::printf("consumer answers by event 39   %lld (%lld refused)\n",
                static_cast<long long>(t.acks_sent), static_cast<long long>(t.acks_refused));
    std::printf("acknowledged upstream          %lld of %lld: in place %lld, by event 39 %lld\n",
                static_cast<long long>(t.upstream_in_place + t.upstream_by_event),
                static_cast<long long>(t.buffers), static_cast<long long>(t.upstream_in_place),
                static_cast<long long>(t.upstream_by_event));
    std::printf("dirty buffers                  %lld (%lld with a wrong flag)\n",
                static_cast<long long>(t.dirty), static_cast<long long>(t.dirty_wrong));
    std::printf("ordinary events forwarded      downstream %lld of %lld, upstream %lld of %lld\n",
                static_cast<long long>(s.down_received), static_cast<long long>(s.down_expected),
                static_cast<long long>(s.up_received), static_cast<long long>(s.up_sent));
    std::printf("records pending at the end     %d\n", s.pending_at_end);
    std::printf("list nodes left after teardown %lld\n",
                static_cast<long long>(report.list_nodes_left));
    std::printf("library log lines              %llu%s\n",
                static_cast<unsigned long long>(report.log_lines),
                options.count_log ? " (counted, not printed)" : " (on stderr)");
    if (options.consumer_threads > 0)
        std::printf("hand-offs to the workers       %lld batches\n",
                    static_cast<long long>(s.hand_offs));
    std::printf("latency, divert to ack up      median %lld ns, p99 %lld ns, max %lld ns\n",
                static_cast<long long>(t.latency_median_ns),
                static_cast<long long>(t.latency_p99_ns), static_cast<long long>(t.latency_max_ns));
    std::printf("buffers per second             %.0f (%lld buffers / %.6f s, first divert to "
                "last ack)\n",
                buffers_per_second(s), static_cast<long long>(t.buffers), s.seconds);
}

} // namespace

bool print_report(const Options &options, const RunReport &report)
{
    const std::vector<Check> checks = run_checks(report);
    const bool failures_only = options.verbosity == Verbosity::FailuresOnly;
    if (!failures_only) {
        print_counts(options, report);
        std::printf("\n");
    }
    size_t passed = 0;
    for (const Check &check : checks) {
        if (check.passed)
            passed++;
        if (!check.passed || !failures_only)
            std::printf("%s  %s\n", check.passed ? "PASS" : "FAIL", check.name);
    }
    const bool passed_all = passed == checks.size();
    if (!failures_only || !passed_all)
        std::printf("%s: %zu of %zu checks passed\n", passed_all ? "PASS" : "FAIL", passed,
                    checks.size());
    return passed_all;
}

} // namespace ppdemo
