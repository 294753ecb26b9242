/* Reservations racing each other on one module, many rounds: two threads
 * reserve one identity at once, on two source ports or on the same one,
 * while the sink port holds it or is being released; then everything is
 * released at once. After each phase the records must agree (counts and
 * lists, mutual links, one sink per source) and the right number of
 * reservations must have won. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "drain_lines.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "support/log_text.h"
#include "support/record_checks.h"
#include "thread_tools.h"

namespace {

using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;

constexpr uint32_t kIdentity = 0x301;
constexpr size_t kRounds = 2000;
constexpr size_t kAnyCount = ~size_t{0};

struct RaceCase {
    const char *name;
    size_t second_source;                   /* source port index of the second thread */
    bool sink_released_meanwhile;           /* the sink port lets go while they reserve */
    size_t winners;                         /* reservations that succeed each round, or kAnyCount */
    std::vector<std::string> allowed_lines; /* prefixes of the lines a lost race may write */
};

void PrintTo(const RaceCase &c, std::ostream *out) { *out << c.name; }

class ReserveRace : public ::testing::TestWithParam<RaceCase> {};

int32_t sink_links(nyx_port *sink)
{
    const base_port_stream_data *slot = base_port_get_stream_data(sink, kIdentity);
    return slot ? slot->int_link_count : -1;
}

/* What is wrong with the module after a phase, or "". */
std::string problems(nyx_module *module, const char *phase, size_t round)
{
    std::string text;
    for (const std::string &violation : ppbase_checks::record_violations(module))
        text += violation + "\n";
    return text.empty() ? text : "round " + std::to_string(round) + ", " + phase + ":\n" + text;
}

/* One round's steps, in order; every thread waits at each of them. */
enum Step { kStart, kReserved, kChecked, kReleased, kVerdict, kStepCount };

TEST_P(ReserveRace, RecordsAgreeAfterEveryRound)
{
    const RaceCase &c = GetParam();
    const int64_t nodes_at_start = nyx_host_live_list_nodes();
    LogCapture log;
    {
        ModuleHarness h("race");
        log.clear(); /* the module's making is not under test */
        nyx_port *sink = h.sink_port(0);
        nyx_port *sources[2] = {h.src_port(0), h.src_port(c.second_source)};
        nyx_stream_info sink_info{kIdentity, 0};
        nyx_stream_info source_info[2] = {{kIdentity, 0}, {kIdentity, 0}};
        bool won[2] = {false, false};
        std::atomic<size_t> refused_releases{0};
        std::atomic<bool> stop{false};
        std::string first_problem;
        size_t rounds_run = 0;
        stress::Barrier barrier(3);
        auto step = [&barrier](Step) { barrier.wait(); };

        auto reserver = [&](size_t me) {
            while (!stop) {
                step(kStart);
                won[me] = nyx_host_reserve_stream(sources[me], nullptr, &source_info[me]) != 0;
                step(kReserved);
                step(kChecked);
                if (won[me] && !nyx_host_release_stream(sources[me], kIdentity))
                    refused_releases++;
                step(kReleased);
                step(kVerdict);
            }
        };
        auto referee = [&] {
            for (size_t round = 0; !stop; round++) {
                if (!nyx_host_reserve_stream(sink, nullptr, &sink_info))
                    first_problem = "round " + std::to_string(round) + ": sink port refused";
                step(kStart);
                const bool sink_released =
                    c.sink_released_meanwhile && nyx_host_release_stream(sink, kIdentity);
                step(kReserved);
                const size_t winners = (won[0] ? 1 : 0) + (won[1] ? 1 : 0);
                std::string found = problems(h.module(), "after reserving", round);
                if (c.winners != kAnyCount &&
                    (winners != c.winners || sink_links(sink) != static_cast<int32_t>(winners)))
                    found += "round " + std::to_string(round) + ": " + std::to_string(winners) +
                             " won, sink lists " + std::to_string(sink_links(sink)) + "\n";
                step(kChecked);
                if (!sink_released && !nyx_host_release_stream(sink, kIdentity))
                    refused_releases++;
                step(kReleased);
                found += problems(h.module(), "after releasing", round);
                for (nyx_port *port : ppbase_checks::module_ports(h.module())) {
                    if (port->port_private->reserved_count != 0)
                        found += std::string(port->name) + " still holds a stream\n";
                }
                if (first_problem.empty())
                    first_problem = found;
                rounds_run = round + 1;
                stop = !first_problem.empty() || rounds_run == kRounds;
                step(kVerdict);
            }
        };
        stress::run_concurrently({referee, [&] { reserver(0); }, [&] { reserver(1); }});

        EXPECT_EQ(first_problem, "");
        EXPECT_EQ(rounds_run, kRounds);
        EXPECT_EQ(refused_releases.load(), 0u);
        EXPECT_EQ(ppbase_checks::pending_acks_in(h.module()), 0);
    }
    EXPECT_EQ(stress::lines_except(log.lines(), c.allowed_lines), std::vector<std::string>{});
    EXPECT_EQ(nyx_host_live_list_nodes(), nodes_at_start);
}

INSTANTIATE_TEST_SUITE_P(
    StressReserve, ReserveRace,
    ::testing::Values(
        RaceCase{"two_source_ports_one_identity", 1, false, 2, {}},
        RaceCase{"one_source_port_twice", 0, false, 1, {}},
        /* A source port that finds the sink port gone, or going, is refused. */
        RaceCase{"while_the_sink_port_lets_go",
                 1,
                 true,
                 kAnyCount,
                 {log_text(log_lines::kUpdateNoSinkPorts), log_text(log_lines::kIntLinkNoSlot),
                  log_text(log_lines::kIntLinkFailed, "race_src_0", "race_sink_0", kIdentity),
                  log_text(log_lines::kIntLinkFailed, "race_src_1", "race_sink_0", kIdentity)}}),
    [](const ::testing::TestParamInfo<RaceCase> &param) { return std::string(param.param.name); });

} // namespace
