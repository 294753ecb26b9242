/* The report: the counts, then one line per check. In failures-only mode
 * just the failing checks appear. */
#include "report.h"

#include <cstdio>
#include <string>
#include <vector>

namespace ppdemo {
namespace {

struct Check {
    const char *name;
    bool passed;
};

std::vector<Check> checks_of(const RunReport &report)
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
    std::printf("buffers per second             %.0f\n",
                s.seconds > 0 ? static_cast<double>(t.buffers) / s.seconds : 0.0);
}

} // namespace

bool print_report(const Options &options, const RunReport &report)
{
    const std::vector<Check> checks = checks_of(report);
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
    const bool all_passed = passed == checks.size();
    if (!failures_only || !all_passed)
        std::printf("%s: %zu of %zu checks passed\n", all_passed ? "PASS" : "FAIL", passed,
                    checks.size());
    return all_passed;
}

} // namespace ppdemo
