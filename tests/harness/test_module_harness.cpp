/* The module harness itself: every port has its peer from the moment the
 * harness takes the module, a peer answers one buffer otherwise than the
 * rest when told, and diverts pushed from several threads at once come back
 * every one, under keys no two of which meet at one sink port; each
 * acknowledgement answers one delivery at the end of the test; and the
 * tear-down parts every peer a port has, as often as it was linked, and
 * leaves a module whose port it could not destroy as it is. */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base_port.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "support/log_text.h"
#include "support/named_case.h"

namespace {

using ppbase_harness::BufferKey;
using ppbase_harness::DivertAnswer;
using ppbase_harness::DivertResult;
using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;
using ppbase_harness::PushedDivert;

constexpr uint32_t kA = 0x101;
constexpr uint32_t kB = 0x202;

/* An event pushed before any peer was asked for crosses the module and
 * reaches the peer beyond it, without a line. */
struct FirstPush : NamedCase {
    bool at_sink; /* else at the source port, travelling upstream */
};

class HarnessFirstPush : public ::testing::TestWithParam<FirstPush> {};

TEST_P(HarnessFirstPush, FindsThePeerBeyondTheModuleJoined)
{
    const FirstPush &c = GetParam();
    ModuleHarness h("M");
    ASSERT_TRUE(h.reserve(h.sink_port(0), kA));
    ASSERT_TRUE(h.reserve(h.src_port(0), kA));
    LogCapture log;

    nyx_port *arrival = c.at_sink ? h.sink_port(0) : h.src_port(0);
    const int32_t direction = c.at_sink ? NYX_EVENT_DOWNSTREAM : NYX_EVENT_UPSTREAM;
    EXPECT_EQ(h.push_event(arrival, ppbase_harness::kOrdinaryEventType, direction, kA), NYX_TRUE);

    const ppbase_harness::PeerPort &beyond = c.at_sink ? h.downstream(0) : h.upstream(0);
    ASSERT_EQ(beyond.received_count(), 1u);
    EXPECT_EQ(beyond.received()[0].direction, direction);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, HarnessFirstPush,
                         ::testing::Values(FirstPush{{"downstream_at_the_sink_port"}, true},
                                           FirstPush{{"upstream_at_the_source_port"}, false}),
                         CaseName());

TEST(HarnessPeers, EveryPortHasItsPeerAndNoneIsMadeUnderPeersNone)
{
    ModuleHarness joined("J");
    ModuleHarness bare("B", ppbase_harness::Peers::None);
    for (size_t i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++) {
        EXPECT_EQ(joined.sink_port(i)->peer, joined.upstream(i).port()) << "sink " << i;
        EXPECT_EQ(joined.src_port(i)->peer, joined.downstream(i).port()) << "source " << i;
        EXPECT_EQ(bare.sink_port(i)->peer, nullptr) << "sink " << i;
        EXPECT_EQ(bare.src_port(i)->peer, nullptr) << "source " << i;
    }
    EXPECT_THROW(joined.downstream(BASE_MODULE_PORTS_PER_DIRECTION), std::out_of_range);
    EXPECT_THROW(bare.upstream(0), std::out_of_range);
}

/* One buffer in place and dirty, one later, the rest as the peer's general
 * answer says; the later one is acknowledged afterwards. */
TEST(HarnessPeers, AnswersEachBufferAsToldForIt)
{
    ModuleHarness h("M");
    ASSERT_TRUE(h.reserve(h.sink_port(0), kA));
    ASSERT_TRUE(h.reserve(h.src_port(0), kA));
    ppbase_harness::PeerPort &down = h.downstream(0);
    down.answer_diverts(DivertAnswer::InPlace);
    down.answer_buffer({1, 0}, DivertAnswer::Later);
    down.answer_buffer({2, 0}, DivertAnswer::InPlace, true);
    LogCapture log;

    struct Expected {
        BufferKey key;
        uint32_t acked_in_place;
        uint32_t buf_dirty;
    };
    for (const Expected &e : {Expected{{0, 0}, 1u, 0u}, Expected{{1, 0}, 0u, 0u},
                              Expected{{2, 0}, 1u, 1u}, Expected{{3, 0}, 1u, 0u}}) {
        const DivertResult r = h.push_divert(h.sink_port(0), kA, e.key);
        EXPECT_EQ(r.delivered, NYX_TRUE) << "frame " << e.key.frame_id;
        EXPECT_EQ(r.acked_in_place, e.acked_in_place) << "frame " << e.key.frame_id;
        EXPECT_EQ(r.buf_dirty, e.buf_dirty) << "frame " << e.key.frame_id;
    }
    EXPECT_EQ(h.pending_at(h.sink_port(0)), 1);

    EXPECT_EQ(down.acknowledge(kA, {1, 0}, true), NYX_TRUE);
    EXPECT_EQ(h.pending_at(h.sink_port(0)), 0);
    const std::vector<ppbase_harness::ReceivedEvent> acks = h.upstream(0).received();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].key, (BufferKey{1, 0}));
    EXPECT_EQ(acks[0].buf_dirty, 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

/* Each acknowledgement a peer sends keeps what the module answered and the
 * lines the library logged on the way: a refused one its line, an accepted
 * one none, whatever a capture around them sees. */
TEST(HarnessPeers, KeepsTheModulesAnswerToEachAcknowledgementWithItsLines)
{
    ModuleHarness h("M");
    ASSERT_TRUE(h.reserve(h.sink_port(0), kA));
    ASSERT_TRUE(h.reserve(h.src_port(0), kA));
    ppbase_harness::PeerPort &down = h.downstream(0);
    down.answer_diverts(DivertAnswer::Later);
    ASSERT_EQ(h.push_divert(h.sink_port(0), kA, {1, 0}).acked_in_place, 0u);
    LogCapture log;

    EXPECT_EQ(down.acknowledge(kA, {7, 0}), NYX_FALSE);
    EXPECT_EQ(down.acknowledge(kA, {1, 0}, true), NYX_TRUE);

    const std::vector<ppbase_harness::AckAnswer> answers = down.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].key, (BufferKey{7, 0}));
    EXPECT_EQ(answers[0].result, NYX_FALSE);
    EXPECT_EQ(answers[0].lines,
              std::vector<std::string>{log_text(log_lines::kAckNotPending, kA, 7)});
    EXPECT_EQ(answers[1].key, (BufferKey{1, 0}));
    EXPECT_TRUE(answers[1].dirty);
    EXPECT_EQ(answers[1].result, NYX_TRUE);
    EXPECT_EQ(answers[1].lines, std::vector<std::string>{});
    EXPECT_EQ(log.lines(), answers[0].lines);
    down.clear_answers();
    EXPECT_TRUE(down.answers().empty());
}

/* Four threads, two on each of two sink ports, each pushing the same number
 * of diverts: every divert's result comes back, in each thread's order, with
 * keys distinct at each sink port, and each downstream peer saw exactly the
 * keys pushed at the sink port linked to it. */
TEST(HarnessThreads, ReturnsEveryDivertUnderKeysDistinctPerSinkPort)
{
    constexpr size_t kEach = 200;
    constexpr int32_t kFirstFrame = 10;
    ModuleHarness h("M");
    ASSERT_TRUE(h.reserve(h.sink_port(0), kA));
    ASSERT_TRUE(h.reserve(h.src_port(0), kA));
    ASSERT_TRUE(h.reserve(h.sink_port(1), kB));
    ASSERT_TRUE(h.reserve(h.src_port(1), kB));
    LogCapture log;
    const std::vector<ppbase_harness::DivertThread> threads{
        {h.sink_port(0), kA}, {h.sink_port(1), kB}, {h.sink_port(0), kA}, {h.sink_port(1), kB}};

    const std::vector<PushedDivert> pushed = h.push_diverts_together(threads, kEach, kFirstFrame);

    ASSERT_EQ(pushed.size(), threads.size() * kEach);
    std::map<nyx_port *, std::set<BufferKey>> keys_at;
    for (size_t n = 0; n < pushed.size(); n++) {
        const PushedDivert &p = pushed[n];
        const size_t t = n / kEach;
        EXPECT_EQ(p.thread, t);
        EXPECT_EQ(p.sink, threads[t].sink);
        EXPECT_EQ(p.identity, threads[t].identity);
        EXPECT_EQ(p.key.frame_id, kFirstFrame + static_cast<int32_t>(n % kEach));
        EXPECT_EQ(p.result.delivered, NYX_TRUE);
        EXPECT_EQ(p.result.acked_in_place, 1u);
        EXPECT_TRUE(keys_at[p.sink].insert(p.key).second)
            << "frame " << p.key.frame_id << " buf " << p.key.buf_idx << " twice";
    }
    for (size_t port = 0; port < 2; port++) {
        std::set<BufferKey> seen;
        for (const ppbase_harness::ReceivedEvent &e : h.downstream(port).received())
            seen.insert(e.key);
        EXPECT_EQ(seen, keys_at[h.sink_port(port)]) << "source " << port;
        EXPECT_EQ(h.downstream(port).received_count(), 2 * kEach) << "source " << port;
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

/* The end-of-test check counts each acknowledgement that came upstream as
 * the answer of one delivery of its buffer, once: a buffer diverted again
 * after its first divert was answered is owed an answer of its own, and a
 * check forgets what it reported. */
TEST(HarnessAnswers, EachAcknowledgementAnswersOneDeliveryOnce)
{
    ModuleHarness h("M");
    ASSERT_TRUE(h.reserve(h.sink_port(0), kA));
    ASSERT_TRUE(h.reserve(h.src_port(0), kA));
    h.downstream(0).answer_diverts(DivertAnswer::Later);
    ASSERT_EQ(h.push_divert(h.sink_port(0), kA, {1, 0}).answer,
              ppbase_harness::UpstreamAnswer::Later);
    ASSERT_EQ(h.downstream(0).acknowledge(kA, {1, 0}), NYX_TRUE);
    EXPECT_EQ(h.check_answers(), std::vector<std::string>{});

    ASSERT_EQ(h.push_divert(h.sink_port(0), kA, {1, 0}).answer,
              ppbase_harness::UpstreamAnswer::Later);
    const std::vector<std::string> failures = h.check_answers();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("frame 1 buffer 0, diverted at M_sink_0 under id=0x101, was "
                                "delivered and never answered: it was to be answered later",
                                0),
              0u)
        << failures[0];
    EXPECT_EQ(h.check_answers(), std::vector<std::string>{});
}

/* A peer the test joined itself, twice, is parted twice before the ports
 * are destroyed: nothing of the module is left for the peer to reach. */
TEST(HarnessTearDown, PartsEveryPeerAsOftenAsItWasLinked)
{
    ppbase_harness::PeerPort extra("extra", NYX_PORT_SINK);
    ModuleHarness h("M", ppbase_harness::Peers::None);
    ASSERT_EQ(nyx_host_join_ports(extra.port(), h.src_port(0)), NYX_TRUE);
    ASSERT_EQ(nyx_host_join_ports(extra.port(), h.src_port(0)), NYX_TRUE);
    ASSERT_EQ(h.src_port(0)->refcount, 2);

    EXPECT_TRUE(h.destroy());
    EXPECT_EQ(extra.port()->peer, nullptr);
    EXPECT_EQ(extra.port()->refcount, 0);
    EXPECT_EQ(h.module(), nullptr);
}

/* A stream reserved behind the harness's back keeps its port: the destroy
 * is refused with the library's line, and the module is not ended under it. */
TEST(HarnessTearDown, LeavesTheModuleWhenAPortCannotBeDestroyed)
{
    ModuleHarness h("M", ppbase_harness::Peers::None);
    nyx_module *module = h.module();
    nyx_port *sink = h.sink_port(0);
    nyx_stream_info info{0x101, 0};
    ASSERT_EQ(nyx_host_reserve_stream(sink, nullptr, &info), NYX_TRUE);
    {
        const ppbase_harness::ExpectedLines expected({"base_port_destroy:805"});
        EXPECT_FALSE(h.destroy());
    }
    ASSERT_NE(module->module_private, nullptr) << "the module was ended under a live port";
    EXPECT_NE(sink->port_private, nullptr);

    ASSERT_EQ(nyx_host_release_stream(sink, 0x101), NYX_TRUE);
    EXPECT_EQ(base_port_destroy(sink), 0);
    base_module_deinit(module);
}

} // namespace
