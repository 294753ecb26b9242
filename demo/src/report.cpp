/* The report: the counts, then one line per check. In failures-only mode
 * just the failing checks appear. */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace ppdemo {

namespace {

// Turns a RunReport into the printed summary and the run's verdict. The helpers that describe a
// fault return an empty string when its count is zero, and check() takes an empty detail as a
// pass, so a failed check cannot lack an explanation. run_checks() builds the list from the run's
// counts and tally; print_report() prints the counts, then the checks, then a total over those
// that apply. No state is kept between calls: the result depends on the report and options passed
// in.
std::string buffer_name(int32_t frame_id, int32_t buf_idx)
{
    return "frame " + std::to_string(frame_id) + " buffer " + std::to_string(buf_idx);
}

std::string hex(uint32_t value)
{
    // The longest result is "0xffffffff", 10 characters and the terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

/* "frame 3 buffer 1 acknowledged upstream 2 times (and 5 more buffers)":
 * the first buffer with the fault, what it had (said, which may hold a %d
 * for the times) and how many more had it. */
std::string name_buffer(const FaultyBuffer &fault, const std::string &said)
{
    if (fault.count == 0)
        return {};
    char text[160];
    // said is itself the format string: it may hold one %d and no other conversion. Without a %d,
    // as in "came back with another flag", the extra argument is ignored. Text beyond 159
    // characters is cut.
    std::snprintf(text, sizeof(text), said.c_str(), fault.times);
    std::string detail = buffer_name(fault.frame_id, fault.buf_idx) + " " + text;
    // The named buffer is part of the count, so a count of 6 reads "and 5 more buffers".
    if (fault.count > 1)
        detail += " (and " + std::to_string(fault.count - 1) + " more buffers)";
    return detail;
}

/* "frame 3 buffer 1: consumer 1's acknowledgement id=0x101 at ppbase_src_1,
 * refused by [ERR] ...; 7 acknowledgements refused in all": the first
 * refusal in divert order with the library's line, then the count. */
std::string name_refusal(const Refusal &refusal, const char *outcome, const char *counted)
{
    if (refusal.count == 0)
        return {};
    // outcome follows what directly and so brings its own comma, as in ", refused"; the identity
    // check passes an empty one because its calls were not refused.
    std::string detail =
        buffer_name(refusal.frame_id, refusal.buf_idx) + ": " + refusal.what + outcome;
    if (!refusal.line.empty())
        detail += " by \"" + refusal.line + "\"";
    return detail + "; " + std::to_string(refusal.count) + " " + counted + " in all";
}

std::string counted(int64_t count, const char *what)
{
    // Zero must give an empty string, not "0 ...", because check() would take that text as a
    // failure.
    return count == 0 ? std::string() : std::to_string(count) + " " + what;
}

/* The details of several counts, those that are not zero, joined. */
std::string joined(const std::vector<std::string> &parts)
{
    std::string all;
    for (const std::string &part : parts) {
        if (part.empty())
            continue;
        // The separator depends on what has been kept so far, not on the position, so the parts
        // "", "a", "", "b" give "a; b". If all are empty the result is empty and the check passes.
        all += (all.empty() ? "" : "; ") + part;
    }
    return all;
}

Check check(std::string name, bool applies, std::string detail)
{
    const bool passed = detail.empty();
    return {std::move(name), passed, applies, std::move(detail)};
}

std::string stray_acks(const LedgerTally &t)
{
    // Kept apart from the name_buffer() faults because these acknowledgements match no buffer
    // sent; joined() adds them to the same check.
    if (t.stray_acks == 0)
        return {};
    return buffer_name(t.first_stray_frame, t.first_stray_buf) +
           ": an acknowledgement upstream for no buffer sent; " + std::to_string(t.stray_acks) +
           " in all";
}

std::string ordinary_refusals(const RunStats &s)
{
    if (s.events_refused == 0)
        return {};
    const EventRefusal &e = s.first_event_refused;
    std::string detail = "frame " + std::to_string(e.round) + "'s event id=" + hex(e.identity) +
                         " " + e.direction + " at " + e.where + ", refused";
    if (!e.line.empty())
        detail += " by \"" + e.line + "\"";
    return detail + "; " + std::to_string(s.events_refused) + " sends refused in all";
}

/* "frame 3 buffer 1 (id=0x101) still owed 2 answers; 7 records pending at
 * first_sink_0". */
std::string pending_records(const ModuleStats &m)
{
    const PendingRecord &p = m.pending;
    if (p.count == 0)
        return {};
    return buffer_name(p.frame_id, p.buf_idx) + " (id=" + hex(p.identity) + ") still owed " +
           std::to_string(p.owed) + " answers; " + std::to_string(p.count) +
           " records pending at " + p.port;
}

/* ", at first_sink_0": where a buffer fault showed, after its detail. */
std::string at_port(const std::string &detail, const std::string &port)
{
    return detail.empty() ? detail : detail + ", at " + port;
}

std::string undeclared_lines(const UndeclaredLines &u)
{
    if (u.count == 0)
        return {};
    return "\"" + u.first + "\" while delivering " +
           (u.delivering.empty() ? "nothing (outside every call of the runner)" : u.delivering) +
           "; " + std::to_string(u.count) +
           " undeclared lines in all (--allow-line FUNCTION:LINE declares one)";
}

std::string ring_refusals(const RingStats &ring)
{
    const std::string refused =
        name_refusal(ring.refused, ", refused", "diverts refused on the way back");
    return "ring " + ring.ring + ": " + (refused.empty() ? "nothing came back round it" : refused);
}

/* The checks of the buffers at one module's ports; prefix names the
 * module when the pipeline has more than one. */
void module_checks(std::vector<Check> &checks, const ModuleStats &m, const std::string &prefix)
{
    const LedgerTally &t = m.ledger;
    const int64_t came_back = t.upstream_in_place + t.upstream_by_event;
    const auto named = [&prefix](const char *name) { return prefix + name; };
    checks.push_back(
        check(named("every buffer reached every consumer once"), m.plain,
              at_port(name_buffer(t.first_misdelivered, "reached its peer %d times"),
                      m.exit_ports.empty() ? "" : m.exit_ports[t.first_misdelivered.exit])));
    checks.push_back(
        check(named("every divert call accepted"), true,
              name_refusal(t.first_divert_refused, ", refused", "divert calls refused")));
    checks.push_back(check(named("every divert call left the event's identity as it was"), true,
                           name_refusal(t.first_identity_changed, "", "divert calls changed it")));
    checks.push_back(
        check(named("every acknowledgement event accepted by the module"), true,
              name_refusal(t.first_ack_refused, ", refused", "acknowledgements refused")));
    checks.push_back(check(
        named("exactly one acknowledgement upstream per buffer"), true,
        joined(
            {at_port(name_buffer(t.first_not_once, "acknowledged upstream %d times"), m.entry_port),
             stray_acks(t),
             came_back + t.upstream_not_once == t.buffers ? std::string()
                                                          : "the counts disagree"})));
    checks.push_back(
        check(named("upstream acknowledgements carry the divert's identity"), true,
              at_port(name_buffer(t.first_wrong_identity,
                                  "came back under " + hex(t.first_wrong_identity_got) +
                                      ", diverted under " + hex(t.first_wrong_identity_diverted)),
                      m.entry_port)));
    checks.push_back(check(
        named("merged dirty flag is the OR of the consumers' reports"), m.plain,
        at_port(name_buffer(t.first_dirty_wrong, "came back with another flag"), m.entry_port)));
}

} // namespace

std::vector<Check> run_checks(const RunReport &report)
{
    const RunStats &s = report.stats;
    /* What a derived module may do otherwise and still be correct: keep a
     * buffer from a consumer, set the dirty flag itself, consume or add
     * ordinary events. */
    std::vector<Check> checks;
    const bool several = s.modules.size() > 1;
    for (const ModuleStats &m : s.modules)
        module_checks(checks, m, several ? m.name + ": " : "");
    checks.push_back(
        check("ordinary events reached every receiver, nothing else arrived", s.all_plain,
              joined({ordinary_refusals(s),
                      s.down_received == s.down_expected
                          ? std::string()
                          : "downstream " + std::to_string(s.down_received) + " of " +
                                std::to_string(s.down_expected),
                      s.up_received == s.up_sent ? std::string()
                                                 : "upstream " + std::to_string(s.up_received) +
                                                       " of " + std::to_string(s.up_sent),
                      counted(s.unexpected, "unexpected events")})));
    for (const ModuleStats &m : s.modules)
        checks.push_back(check((several ? m.name + ": " : "") + "no record pending at the end",
                               true, pending_records(m)));
    for (const RingStats &ring : s.rings)
        checks.push_back(check("no ring in the pipeline", true, ring_refusals(ring)));
    checks.push_back(check("nothing left allocated in host lists after tear-down", true,
                           counted(report.list_nodes_left, "list nodes left")));
    checks.push_back(check("every [ERR] line of the library declared", true,
                           undeclared_lines(report.undeclared)));
    return checks;
}

bool all_passed(const std::vector<Check> &checks)
{
    // A failed check that does not apply is passed over, and an empty list counts as passed.
    return std::all_of(checks.begin(), checks.end(),
                       [](const Check &c) { return c.passed || !c.applies; });
}

double buffers_per_second(const RunStats &stats)
{
    // A run with no measured time reports 0 instead of dividing by zero; 6000 buffers in 1.5 s
    // give 4000.
    return stats.seconds > 0 ? static_cast<double>(stats.ledger.buffers) / stats.seconds : 0.0;
}

namespace {

void print_counts(const Options &options, const RunReport &report)
{
    const RunStats &s = report.stats;
    const LedgerTally &t = s.ledger;
    std::printf("buffers diverted               %lld\n", static_cast<long long>(t.buffers));
    std::printf("consumer answers in place      %lld\n",
                static_cast<long long>(s.consumer_answers_in_place));
    std::printf("consumer answers by event 39   %lld (%lld refused)\n",
                static_cast<long long>(s.consumer_acks_sent),
                static_cast<long long>(s.consumer_acks_refused));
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
    if (options.consumer_threads > 0 || s.hand_offs > 0)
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

namespace {

/* "PASS  name", "FAIL  name: detail", or for a check that does not apply
 * "----  name: ..., not counted". */
void print_check(const Check &check)
{
    if (!check.applies) {
        std::printf("----  %s: holds for the plain base module only, not counted (%s)\n",
                    check.name.c_str(), check.passed ? "met" : check.detail.c_str());
        return;
    }
    if (check.passed)
        std::printf("PASS  %s\n", check.name.c_str());
    else
        std::printf("FAIL  %s: %s\n", check.name.c_str(), check.detail.c_str());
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
    // The total leaves out checks that do not apply: a loaded module is measured against 7 of the
    // 10, so one failure there reads "6 of 7 checks passed".
    size_t applying = 0;
    for (const Check &check : checks) {
        if (check.applies) {
            applying++;
            if (check.passed)
                passed++;
        }
        // In failures-only mode a check must both apply and fail to be printed; otherwise each one
        // is, including those marked "----".
        if ((check.applies && !check.passed) || !failures_only)
            print_check(check);
    }
    // Gives the same verdict as all_passed() would on this list.
    const bool passed_all = passed == applying;
    // A failures-only run that passes prints nothing at all, leaving the return value as the only
    // sign of success.
    if (!failures_only || !passed_all)
        std::printf("%s: %zu of %zu checks passed\n", passed_all ? "PASS" : "FAIL", passed,
                    applying);
    return passed_all;
}

} // namespace ppdemo
