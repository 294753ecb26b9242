/* The derived-module guide's examples and the rules the guide states, over
 * the module harness: a divert's fan-out and the identity its copies and its
 * acknowledgement carry; the dirty marker keyed on (frame id, buffer index)
 * whichever way the neighbours answer; the caller's sentinel; duplicate keys;
 * and the records that stay pending, silently or with a refusal line, until
 * the sink port's last stream goes. */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dirty_marker.h"
#include "neighbours.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/gtest_log_lines.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"

namespace {

using ppbase_harness::BufferKey;
using ppbase_harness::DivertAnswer;
using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;
using ppbase_harness::PeerPort;
using ppbase_harness::Peers;
using ppbase_harness::ReceivedEvent;

constexpr uint32_t kPreview = 0x101;
constexpr uint32_t kVideo = 0x202;
constexpr uint32_t kUnheld = 0x999;

/* The module's sink port 0 holds preview in slot 0 and video in slot 1. */
void reserve_sink_streams(ModuleHarness &h)
{
    ASSERT_TRUE(h.reserve(h.sink_port(0), kPreview));
    ASSERT_TRUE(h.reserve(h.sink_port(0), kVideo));
}

std::vector<ReceivedEvent> of_type(const PeerPort &peer, int32_t module_event_type)
{
    std::vector<ReceivedEvent> found;
    for (const ReceivedEvent &event : peer.received()) {
        if (event.module_event_type == module_event_type)
            found.push_back(event);
    }
    return found;
}

TEST(GuideFanOut, OnceToEachDistinctLinkedPortUnderTheIdentityOfTheFirstSlotThatLinksIt)
{
    ModuleHarness h("M");
    ASSERT_NO_FATAL_FAILURE(reserve_sink_streams(h));
    ASSERT_TRUE(h.reserve(h.src_port(0), kPreview));
    ASSERT_TRUE(h.reserve(h.src_port(0), kVideo));
    ASSERT_TRUE(h.reserve(h.src_port(1), kVideo));
    h.downstream(0).answer_diverts(DivertAnswer::Later);
    h.downstream(1).answer_diverts(DivertAnswer::Later);

    /* A video buffer goes to each linked port once: to source port 0 under
     * preview, the sink port's first slot that links it (although video's
     * slot links it too), and to source port 1 under video. */
    const auto result = h.push_divert(h.sink_port(0), kVideo, {1, 1});
    EXPECT_EQ(result.acked_in_place, 0u);
    EXPECT_EQ(result.identity_after, kVideo);
    const auto at_0 = of_type(h.downstream(0), NYX_MODULE_EVENT_BUF_DIVERT);
    const auto at_1 = of_type(h.downstream(1), NYX_MODULE_EVENT_BUF_DIVERT);
    ASSERT_EQ(at_0.size(), 1u);
    ASSERT_EQ(at_1.size(), 1u);
    EXPECT_EQ(at_0[0].identity, kPreview);
    EXPECT_EQ(at_1[0].identity, kVideo);

    /* Each answers under the identity it got; one acknowledgement goes
     * upstream, under the divert's own. */
    EXPECT_EQ(h.downstream(0).acknowledge(kPreview, {1, 1}), NYX_TRUE);
    EXPECT_EQ(h.downstream(1).acknowledge(kVideo, {1, 1}), NYX_TRUE);
    const auto up = of_type(h.upstream(0), NYX_MODULE_EVENT_BUF_DIVERT_ACK);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].identity, kVideo);
    EXPECT_EQ(h.pending_at(h.sink_port(0)), 0);
}

/* How the downstream neighbour answers the diverts it gets. */
enum class Answer { InPlace, Later, LaterFromInsideTheSend };

struct MarkerCase {
    const char *name;
    Answer answer;
};

class GuideDirtyMarker : public ::testing::TestWithParam<MarkerCase> {
protected:
    /* A marker of video whose source port 0 holds preview (its first slot)
     * and video, both linked to sink port 0: the marked stream's buffers and
     * acknowledgements pass it under preview. */
    void SetUp() override
    {
        marker_ = dirty_marker_create("dm", kVideo);
        ASSERT_NE(marker_, nullptr);
        harness_ = std::make_unique<ModuleHarness>(dirty_marker_module(marker_));
        ASSERT_NO_FATAL_FAILURE(reserve_sink_streams(*harness_));
        ASSERT_TRUE(harness_->reserve(harness_->src_port(0), kPreview));
        ASSERT_TRUE(harness_->reserve(harness_->src_port(0), kVideo));
        log_.clear(); /* base_module_init's line */
    }

    void TearDown() override
    {
        if (harness_) {
            harness_->hand_back();
            EXPECT_EQ(dirty_marker_destroy(marker_), 0);
        }
        harness_.reset();
        EXPECT_EQ(nyx_host_live_list_nodes(), live_nodes_);
        EXPECT_TRUE(log_.lines().empty()) << log_.lines().front();
    }

    const int64_t live_nodes_ = nyx_host_live_list_nodes();
    LogCapture log_;
    dirty_marker *marker_ = nullptr;
    std::unique_ptr<ModuleHarness> harness_;
};

TEST_P(GuideDirtyMarker, MarksTheMarkedStreamsBuffersDirtyAndNoOtherWhateverTheAnswer)
{
    ModuleHarness &h = *harness_;
    PeerPort &down = h.downstream(0);
    const Answer answer = GetParam().answer;
    down.answer_diverts(answer == Answer::InPlace ? DivertAnswer::InPlace : DivertAnswer::Later);
    if (answer == Answer::LaterFromInsideTheSend) {
        down.on_event([](PeerPort &peer, nyx_event &event) {
            if (event.module_event_type != NYX_MODULE_EVENT_BUF_DIVERT)
                return;
            const auto *divert = static_cast<const nyx_buf_divert *>(event.module_event_data);
            acknowledge_buffer(peer.port(), event.identity, divert->frame_id, divert->buf_idx, 0);
        });
    }

    struct Sent {
        uint32_t identity;
        BufferKey key;
        uint32_t dirty_expected;
    };
    const std::vector<Sent> sent{
        {kVideo, {1, 1}, 1}, {kPreview, {1, 0}, 0}, {kVideo, {2, 1}, 1}, {kPreview, {2, 0}, 0}};
    std::vector<uint32_t> in_place_dirty;
    for (const Sent &s : sent) {
        const auto result = h.push_divert(h.sink_port(0), s.identity, s.key);
        EXPECT_EQ(result.delivered, NYX_TRUE);
        EXPECT_EQ(result.acked_in_place, answer == Answer::InPlace ? 1u : 0u);
        in_place_dirty.push_back(result.buf_dirty);
    }
    if (answer == Answer::Later) {
        EXPECT_EQ(dirty_marker_in_flight(marker_), 2);
        for (const ReceivedEvent &divert : of_type(down, NYX_MODULE_EVENT_BUF_DIVERT))
            EXPECT_EQ(acknowledge_buffer(down.port(), divert.identity, divert.key.frame_id,
                                         divert.key.buf_idx, 0),
                      NYX_TRUE);
    }

    if (answer == Answer::InPlace) {
        for (size_t i = 0; i < sent.size(); i++)
            EXPECT_EQ(in_place_dirty[i], sent[i].dirty_expected) << "divert " << i;
        EXPECT_TRUE(of_type(h.upstream(0), NYX_MODULE_EVENT_BUF_DIVERT_ACK).empty());
    } else {
        const auto up = of_type(h.upstream(0), NYX_MODULE_EVENT_BUF_DIVERT_ACK);
        ASSERT_EQ(up.size(), sent.size());
        for (size_t i = 0; i < sent.size(); i++) {
            EXPECT_EQ(up[i].key, sent[i].key) << "ack " << i;
            EXPECT_EQ(up[i].identity, sent[i].identity) << "ack " << i;
            EXPECT_EQ(up[i].buf_dirty, sent[i].dirty_expected) << "ack " << i;
        }
    }
    EXPECT_EQ(dirty_marker_in_flight(marker_), 0);
    EXPECT_EQ(h.pending_at(h.sink_port(0)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GuideDirtyMarker,
    ::testing::Values(MarkerCase{"InPlace", Answer::InPlace}, MarkerCase{"Later", Answer::Later},
                      MarkerCase{"LaterFromInsideTheSend", Answer::LaterFromInsideTheSend}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(GuideCaller, TheSentinelTellsADivertThatReachedNoLinkedPort)
{
    ModuleHarness h("M");
    nyx_port *up = h.upstream(0).port();
    PeerPort &down = h.downstream(0);
    ASSERT_TRUE(h.reserve(h.sink_port(0), kPreview));
    uint32_t dirty = 7;

    EXPECT_EQ(divert_buffer(up, kPreview, 1, 0, &dirty), DIVERT_REACHED_NONE);
    EXPECT_EQ(h.pending_at(h.sink_port(0)), 0);

    ASSERT_TRUE(h.reserve(h.src_port(0), kPreview));
    down.answer_diverts(DivertAnswer::InPlace, true);
    EXPECT_EQ(divert_buffer(up, kPreview, 2, 0, &dirty), DIVERT_ACKED_IN_PLACE);
    EXPECT_EQ(dirty, 1u);
    down.answer_diverts(DivertAnswer::Later);
    EXPECT_EQ(divert_buffer(up, kPreview, 3, 0, &dirty), DIVERT_ACK_LATER);
    EXPECT_EQ(h.pending_at(h.sink_port(0)), 1);

    /* With frame 3's record still pending and nothing linked any more, a
     * divert under the same key reaches nobody, yet reads as owed later:
     * the older record's answer words (both 0). */
    LogCapture log;
    ASSERT_TRUE(h.release(h.src_port(0), kPreview));
    const size_t received = down.received_count();
    EXPECT_EQ(divert_buffer(up, kPreview, 3, 0, &dirty), DIVERT_ACK_LATER);
    EXPECT_EQ(down.received_count(), received);
    EXPECT_EQ(h.pending_at(h.sink_port(0)), 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST(GuideCaller, WithDuplicateKeysInFlightAnAcknowledgementComesBackUnderTheOtherDivertsIdentity)
{
    ModuleHarness h("M");
    ASSERT_NO_FATAL_FAILURE(reserve_sink_streams(h));
    ASSERT_TRUE(h.reserve(h.src_port(0), kPreview));
    ASSERT_TRUE(h.reserve(h.src_port(1), kVideo));
    h.downstream(0).answer_diverts(DivertAnswer::Later);
    h.downstream(1).answer_diverts(DivertAnswer::Later);
    h.expect_unanswered({1, 0}); /* the video divert's record is still owed */
    h.push_divert(h.sink_port(0), kPreview, {1, 0});
    h.push_divert(h.sink_port(0), kVideo, {1, 0});

    /* Both neighbours answer the video divert (each got both diverts, under
     * its own port's identity); the preview record, listed first, takes the
     * answers and goes upstream under preview. */
    EXPECT_EQ(h.downstream(0).acknowledge(kPreview, {1, 0}), NYX_TRUE);
    EXPECT_EQ(h.downstream(1).acknowledge(kVideo, {1, 0}), NYX_TRUE);
    const auto up = of_type(h.upstream(0), NYX_MODULE_EVENT_BUF_DIVERT_ACK);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].identity, kPreview);
}

/* Records that stay at the sink port, with or without a line, until its last
 * stream goes; then one "pending ack" line each. */
struct PendingCase {
    const char *name;
    void (*arrange)(ModuleHarness &h); /* ends with the divert pending */
    std::vector<std::string> lines;    /* written on the way */
};

void acknowledge_after_the_source_stream_went(ModuleHarness &h)
{
    ASSERT_TRUE(h.reserve(h.sink_port(0), kPreview));
    ASSERT_TRUE(h.reserve(h.src_port(0), kPreview));
    h.downstream(0).answer_diverts(DivertAnswer::Later);
    h.push_divert(h.sink_port(0), kPreview, {1, 0});
    ASSERT_TRUE(h.release(h.src_port(0), kPreview));
    EXPECT_EQ(h.downstream(0).acknowledge(kPreview, {1, 0}), NYX_FALSE);
}

void acknowledge_after_the_sink_dropped_that_stream(ModuleHarness &h)
{
    ASSERT_NO_FATAL_FAILURE(reserve_sink_streams(h));
    ASSERT_TRUE(h.reserve(h.src_port(0), kPreview));
    h.downstream(0).answer_diverts(DivertAnswer::Later);
    h.push_divert(h.sink_port(0), kPreview, {1, 0});
    ASSERT_TRUE(h.release(h.sink_port(0), kPreview));
    EXPECT_EQ(h.downstream(0).acknowledge(kPreview, {1, 0}), NYX_FALSE);
}

class GuidePending : public ::testing::TestWithParam<PendingCase> {};

TEST_P(GuidePending, StaysUntilTheSinkPortsLastStreamGoes)
{
    const PendingCase &c = GetParam();
    ModuleHarness h("M");
    h.expect_unanswered({1, 0}); /* dropped with the last stream */
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(c.arrange(h));
    EXPECT_EQ(log.lines(), c.lines);
    EXPECT_EQ(h.pending_at(h.sink_port(0)), 1);
    log.clear();

    for (uint32_t identity : {kPreview, kVideo}) {
        h.release(h.src_port(0), identity);
        h.release(h.sink_port(0), identity);
    }
    EXPECT_EQ(h.pending_at(h.sink_port(0)), 0);
    size_t dropped = 0;
    for (const std::string &line : log.lines())
        dropped += line.rfind("[INFO] base_port_check_caps_unreserve:350, pending ack", 0) == 0;
    EXPECT_EQ(dropped, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Traps, GuidePending,
    ::testing::Values(
        PendingCase{"AcknowledgedAfterTheSourceStreamWent",
                    acknowledge_after_the_source_stream_went,
                    {"[ERR] base_port_handle_buf_divert_ack:633, failed"}},
        PendingCase{"AcknowledgedAfterTheSinkDroppedThatStream",
                    acknowledge_after_the_sink_dropped_that_stream,
                    {"[ERR] base_port_handle_buf_divert_ack:646, failed, no linked sink port for "
                     "identity=101"}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

/* The trap as the guide states it: accepted, no line, nobody reached, and
 * nothing owed for it, so the divert completes in place. */
TEST(GuideTraps, ADivertTowardsASourcePortWithNoPeerReachesNobodyWithoutALine)
{
    ModuleHarness h("M", Peers::None);
    ASSERT_TRUE(h.reserve(h.sink_port(0), kPreview));
    ASSERT_TRUE(h.reserve(h.src_port(0), kPreview));
    LogCapture log;

    const auto result = h.push_divert(h.sink_port(0), kPreview, {1, 0});
    EXPECT_EQ(result.delivered, NYX_TRUE);
    EXPECT_EQ(result.identity_after, kPreview);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(result.acked_in_place, 1u);
    EXPECT_EQ(h.pending_at(h.sink_port(0)), 0);
}

TEST(GuideTraps, ADivertUnderAnIdentityTheSinkDoesNotHoldFansOutOverItsLinksWithoutALine)
{
    ModuleHarness h("M");
    ASSERT_TRUE(h.reserve(h.sink_port(0), kPreview));
    ASSERT_TRUE(h.reserve(h.src_port(0), kPreview));
    h.downstream(0).answer_diverts(DivertAnswer::Later);
    LogCapture log;

    EXPECT_EQ(h.push_divert(h.sink_port(0), kUnheld, {1, 0}).delivered, NYX_TRUE);
    const auto got = of_type(h.downstream(0), NYX_MODULE_EVENT_BUF_DIVERT);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].identity, kPreview);
    EXPECT_EQ(h.downstream(0).acknowledge(kPreview, {1, 0}), NYX_TRUE);
    const auto up = of_type(h.upstream(0), NYX_MODULE_EVENT_BUF_DIVERT_ACK);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].identity, kUnheld);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
