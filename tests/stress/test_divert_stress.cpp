/* Diverted buffers, their acknowledgements and ordinary events crossing one
 * module from several threads while other threads reserve and release
 * streams on the same ports: every buffer is acknowledged upstream exactly
 * once (in place or by one event) or dropped by the drain, never both; the
 * records agree with their counts afterwards and nothing is left behind. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "divert_stress.h"
#include "drain_lines.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"
#include "stream_churn.h"
#include "support/log_text.h"
#include "support/record_checks.h"

namespace {

using ppbase_harness::LogCapture;
using ppbase_harness::ReceivedEvent;
using stress::DivertStress;
using stress::DivertTally;
using stress::StreamChurn;

constexpr uint32_t kStreamA = 0x101;
constexpr uint32_t kStreamB1 = 0x201;
constexpr uint32_t kStreamB2 = 0x202;
constexpr size_t kTrafficThreads = 2;
constexpr size_t kConsumerThreads = 2;
constexpr size_t kMaxChurnRounds = 20000;
constexpr size_t kDivertsPerRound = 4;

size_t ordinary_events(const ppbase_harness::PeerPort &peer)
{
    size_t count = 0;
    for (const ReceivedEvent &seen : peer.received())
        count += seen.type == DivertStress::kOrdinaryEventType ? 1 : 0;
    return count;
}

/* The first buffer that broke each rule, and how many broke it. */
std::string summary(const DivertTally &tally)
{
    std::map<std::string, std::pair<std::string, size_t>> by_rule;
    for (const std::string &fault : tally.faults) {
        auto &seen = by_rule[fault.substr(fault.find(':') + 2)];
        if (seen.second++ == 0)
            seen.first = fault;
    }
    std::string text;
    for (const auto &rule : by_rule)
        text += rule.second.first + " (" + std::to_string(rule.second.second) + " buffers)\n";
    return text;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

void print_tally(const char *test, const DivertTally &tally, size_t churn_rounds)
{
    std::printf("%s: %zu in place, %zu by event, %zu dropped, %zu reached no peer; "
                "%zu churn rounds\n",
                test, tally.acked_in_place, tally.acked_by_event, tally.dropped,
                tally.reached_no_peer, churn_rounds);
}

/* The threads of one run, started together: traffic (the last traffic
 * thread to finish closes the ack queue and stops the churns), churns and
 * consumers. */
class StressRun {
public:
    StressRun(DivertStress &rig, std::vector<StreamChurn> churns)
        : rig_(rig), churns_(std::move(churns))
    {
    }

    /* Runs in each churn round while its streams are reserved. */
    void while_held(std::function<void()> wait) { while_held_ = std::move(wait); }
    /* Runs with everything released after each churn round. */
    void after_each_round(std::function<void()> check) { after_each_round_ = std::move(check); }
    bool traffic_done() const { return traffic_done_.load(); }
    bool churning() const { return churns_left_.load() != 0; }

    void go(const std::function<void(size_t thread)> &traffic)
    {
        std::vector<std::function<void()>> bodies;
        for (size_t t = 0; t < kTrafficThreads; t++) {
            bodies.emplace_back([this, t, &traffic] {
                traffic(t);
                finish_traffic();
            });
        }
        for (StreamChurn &churn : churns_) {
            bodies.emplace_back([this, &churn] {
                refused_reservations_ +=
                    churn.run({kMaxChurnRounds, &traffic_done_, while_held_, after_each_round_});
                churns_left_--;
            });
        }
        for (size_t c = 0; c < kConsumerThreads; c++)
            bodies.emplace_back([this] { rig_.consume(); });
        stress::Barrier start(bodies.size());
        for (std::function<void()> &body : bodies)
            body = [&start, run = std::move(body)] {
                start.wait();
                run();
            };
        stress::run_concurrently(bodies);
    }

    size_t refused_reservations() const { return refused_reservations_.load(); }
    size_t churn_rounds() const
    {
        size_t rounds = 0;
        for (const StreamChurn &churn : churns_)
            rounds += churn.rounds_done();
        return rounds;
    }

private:
    void finish_traffic()
    {
        if (--traffic_left_ == 0) {
            traffic_done_ = true;
            rig_.close_queue();
        }
    }

    DivertStress &rig_;
    std::vector<StreamChurn> churns_;
    std::function<void()> while_held_;
    std::function<void()> after_each_round_;
    std::atomic<size_t> traffic_left_{kTrafficThreads};
    std::atomic<bool> traffic_done_{false};
    std::atomic<size_t> churns_left_{churns_.size()};
    std::atomic<size_t> refused_reservations_{0};
};

TEST(StressDivert, EveryBufferAcknowledgedOnceWhileOtherStreamsComeAndGo)
{
    constexpr size_t kPerThread = 3000;
    constexpr size_t kBuffers = kTrafficThreads * kPerThread;
    const int64_t nodes_at_start = nyx_host_live_list_nodes();
    LogCapture log;
    {
        DivertStress rig(kBuffers);
        ppbase_harness::ModuleHarness &h = rig.harness();
        nyx_port *sink = rig.sink();
        ASSERT_TRUE(h.reserve(sink, kStreamA));
        ASSERT_TRUE(h.reserve(rig.source(0), kStreamA));
        ASSERT_TRUE(h.reserve(rig.source(1), kStreamA));
        log.clear(); /* the module's making is not under test */
        const std::vector<nyx_port *> churned{rig.source(0), rig.source(1), rig.source(2)};
        StressRun run(
            rig, {StreamChurn(sink, churned, kStreamB1), StreamChurn(sink, churned, kStreamB2)});
        std::atomic<size_t> refused_events{0};

        run.go([&](size_t t) {
            for (size_t i = 0; i < kPerThread; i++) {
                const auto frame = static_cast<int32_t>(t * kPerThread + i);
                rig.divert(frame, static_cast<int32_t>(t), kStreamA);
                refused_events += h.push_event(sink, DivertStress::kOrdinaryEventType,
                                               NYX_EVENT_DOWNSTREAM, kStreamA)
                                      ? 0
                                      : 1;
                refused_events += h.push_event(rig.source(i % 2), DivertStress::kOrdinaryEventType,
                                               NYX_EVENT_UPSTREAM, kStreamA)
                                      ? 0
                                      : 1;
            }
        });

        EXPECT_EQ(run.refused_reservations(), 0u);
        EXPECT_EQ(refused_events.load(), 0u);
        EXPECT_EQ(rig.refused_acks(), 0u);
        EXPECT_EQ(rig.stray_receptions(), 0u);
        EXPECT_EQ(ppbase_checks::record_violations(h.module()), std::vector<std::string>{});
        EXPECT_EQ(h.pending_at(sink), 0);

        const DivertTally tally = rig.tally(log.lines());
        print_tally("one stream steady", tally, run.churn_rounds());
        EXPECT_TRUE(tally.faults.empty()) << summary(tally);
        EXPECT_EQ(tally.reached_no_peer, 0u);
        EXPECT_EQ(tally.dropped, 0u);
        EXPECT_EQ(tally.acked_in_place + tally.acked_by_event, kBuffers);
        /* Stream A links the first two source ports throughout. */
        EXPECT_EQ(rig.diverts_received_by(0), kBuffers);
        EXPECT_EQ(rig.diverts_received_by(1), kBuffers);
        EXPECT_EQ(ordinary_events(rig.downstream(0)), kBuffers);
        EXPECT_EQ(ordinary_events(rig.downstream(1)), kBuffers);
        EXPECT_EQ(ordinary_events(rig.downstream(2)), 0u);
        EXPECT_EQ(ordinary_events(rig.upstream()), kBuffers);
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    EXPECT_EQ(nyx_host_live_list_nodes(), nodes_at_start);
}

TEST(StressDivert, BuffersOnAStreamThatComesAndGoesAreAcknowledgedOnceOrDropped)
{
    constexpr size_t kPerThread = 5000;
    constexpr size_t kBuffers = kTrafficThreads * kPerThread;
    const int64_t nodes_at_start = nyx_host_live_list_nodes();
    LogCapture log;
    {
        DivertStress rig(kBuffers);
        nyx_port *sink = rig.sink();
        /* Which buffers the churn drops is the schedule's; the tally checks them. */
        rig.harness().allow_unanswered();
        log.clear();
        StressRun run(
            rig, {StreamChurn(sink, {rig.source(0), rig.source(1), rig.source(2)}, kStreamB1)});
        /* However the threads are scheduled, diverts meet the stream reserved,
         * going and gone alike: each round holds it for a few diverts, and
         * the diverts never run more than a few rounds' worth ahead. */
        std::atomic<size_t> rounds{0};
        auto allowed = [&] { return 4 * kDivertsPerRound * (rounds + 1); };
        run.while_held([&] {
            const size_t until = std::min(rig.diverts_pushed() + kDivertsPerRound, allowed());
            while (rig.diverts_pushed() < until && !run.traffic_done())
                std::this_thread::yield();
        });
        /* Between rounds the sink port holds no stream; whatever it lists
         * then was listed after its drain and would outlive every stream. */
        size_t orphaned = 0;
        run.after_each_round([&] {
            orphaned += rig.harness().pending_at(sink) != 0 ? 1 : 0;
            rounds++;
        });

        run.go([&](size_t t) {
            for (size_t i = 0; i < kPerThread; i++) {
                while (run.churning() && rig.diverts_pushed() >= allowed())
                    std::this_thread::yield();
                rig.divert(static_cast<int32_t>(t * kPerThread + i), static_cast<int32_t>(t),
                           kStreamB1);
            }
        });

        EXPECT_EQ(run.refused_reservations(), 0u);
        EXPECT_EQ(rig.stray_receptions(), 0u);
        EXPECT_EQ(orphaned, 0u) << "rounds after which the sink port listed pending acks";
        EXPECT_EQ(ppbase_checks::record_violations(rig.harness().module()),
                  std::vector<std::string>{});
        /* The sink port holds no stream now: whatever it listed was settled
         * or dropped with its last stream. */
        EXPECT_EQ(rig.harness().pending_at(sink), 0);

        const std::vector<std::string> lines = log.lines();
        const DivertTally tally = rig.tally(lines);
        print_tally("stream comes and goes", tally, run.churn_rounds());
        EXPECT_TRUE(tally.faults.empty()) << summary(tally);
        /* Acknowledgements that arrive after their stream or record went are refused. */
        const std::vector<std::string> unexpected = stress::lines_except(
            lines,
            {log_prefix(log_lines::kUnreservePendingAckDropped), log_text(log_lines::kAckNoSlot),
             log_prefix(log_lines::kAckNoLinkedSink), log_prefix(log_lines::kAckNotPending)});
        EXPECT_TRUE(unexpected.empty()) << joined(unexpected);
    }
    EXPECT_EQ(nyx_host_live_list_nodes(), nodes_at_start);
}

} // namespace
