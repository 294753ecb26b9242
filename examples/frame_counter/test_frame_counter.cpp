/* frame_counter over the module harness: diverts are counted per stream at
 * the sink ports while the base still fans them out and gathers their
 * acknowledgements; nothing else is counted; a count survives its stream
 * being released and reserved again; counting holds across threads; and
 * destroying the counter leaves no host list node behind. */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frame_counter.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/gtest_log_lines.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"

namespace {

using ppbase_harness::DivertAnswer;
using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;
using ppbase_harness::PeerPort;

constexpr uint32_t kPreview = 0x101;
constexpr uint32_t kVideo = 0x202;

/* A frame counter "fc" taken over by the harness, with an upstream peer on
 * its first sink port and downstream peers on its first two source ports. */
class FrameCounterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        counter_ = frame_counter_create("fc");
        ASSERT_NE(counter_, nullptr);
        harness_ = std::make_unique<ModuleHarness>(frame_counter_module(counter_));
    }

    void TearDown() override
    {
        /* The harness releases the streams and parts the peers; the counter's
         * own destroy frees the module and its state. */
        if (harness_) {
            harness_->hand_back();
            EXPECT_EQ(frame_counter_destroy(counter_), 0);
        }
        harness_.reset();
        EXPECT_EQ(nyx_host_live_list_nodes(), live_nodes_);
        for (const std::string &line : log_.lines())
            EXPECT_EQ(line.rfind("[ERR]", 0), std::string::npos) << line;
    }

    ModuleHarness &h() { return *harness_; }
    nyx_port *sink() { return h().sink_port(0); }

    /* The stream on the sink port first, then on each source port, as the
     * host reserves it. */
    void open_stream(uint32_t identity, std::vector<size_t> src_ports)
    {
        ASSERT_TRUE(h().reserve(sink(), identity));
        for (size_t src : src_ports)
            ASSERT_TRUE(h().reserve(h().src_port(src), identity));
    }

    void close_stream(uint32_t identity, std::vector<size_t> src_ports)
    {
        for (size_t src : src_ports)
            ASSERT_TRUE(h().release(h().src_port(src), identity));
        ASSERT_TRUE(h().release(sink(), identity));
    }

    const int64_t live_nodes_ = nyx_host_live_list_nodes();
    LogCapture log_;
    frame_counter *counter_ = nullptr;
    std::unique_ptr<ModuleHarness> harness_;
};

TEST_F(FrameCounterTest, CountsDivertsPerStreamWhileTheBaseStillGathersAcknowledgements)
{
    PeerPort &up = h().upstream(0);
    PeerPort &in_place = h().downstream(0);
    PeerPort &later = h().downstream(1);
    ASSERT_NO_FATAL_FAILURE(open_stream(kPreview, {0}));
    ASSERT_NO_FATAL_FAILURE(open_stream(kVideo, {0, 1}));
    in_place.answer_diverts(DivertAnswer::InPlace);
    later.answer_diverts(DivertAnswer::Later);

    const std::vector<uint32_t> sent{kPreview, kPreview, kPreview, kVideo};
    for (size_t frame = 0; frame < sent.size(); frame++) {
        const ppbase_harness::DivertResult r =
            h().push_divert(h().sink_port(0), sent[frame], {static_cast<int32_t>(frame), 0});
        EXPECT_EQ(r.delivered, NYX_TRUE);
        EXPECT_EQ(r.acked_in_place, 0u) << "the base waits for the later peer";
    }

    EXPECT_EQ(frame_counter_frames(counter_, kPreview), 3u);
    EXPECT_EQ(frame_counter_frames(counter_, kVideo), 1u);
    EXPECT_EQ(frame_counter_total(counter_), 4u);
    /* The base still fans each divert out to both linked source ports and,
     * once the later peer has acknowledged, answers upstream once per buffer
     * under the divert's own identity. */
    ASSERT_EQ(in_place.received_count(), 4u);
    ASSERT_EQ(later.received_count(), 4u);
    for (const ppbase_harness::ReceivedEvent &divert : later.received())
        EXPECT_EQ(later.acknowledge(divert.identity, divert.key, divert.key.frame_id == 3),
                  NYX_TRUE);
    const std::vector<ppbase_harness::ReceivedEvent> acks = up.received();
    ASSERT_EQ(acks.size(), sent.size());
    for (size_t frame = 0; frame < sent.size(); frame++) {
        EXPECT_EQ(acks[frame].module_event_type, NYX_MODULE_EVENT_BUF_DIVERT_ACK);
        EXPECT_EQ(acks[frame].key.frame_id, static_cast<int32_t>(frame));
        EXPECT_EQ(acks[frame].identity, sent[frame]);
        EXPECT_EQ(acks[frame].buf_dirty, frame == 3 ? 1u : 0u);
    }
}

struct UncountedCase {
    const char *name;
    int32_t type;
    int32_t direction;
    uint32_t identity;
    int32_t module_event_type;
};

std::ostream &operator<<(std::ostream &os, const UncountedCase &c) { return os << c.name; }

class FrameCounterUncounted : public FrameCounterTest,
                              public ::testing::WithParamInterface<UncountedCase> {};

TEST_P(FrameCounterUncounted, LeavesTheCountAlone)
{
    const UncountedCase &c = GetParam();
    h().upstream(0);
    h().downstream(0).answer_diverts(DivertAnswer::InPlace);
    ASSERT_NO_FATAL_FAILURE(open_stream(kPreview, {0}));
    nyx_buf_divert divert{};
    nyx_event event{};
    event.type = c.type;
    event.direction = c.direction;
    event.identity = c.identity;
    event.module_event_type = c.module_event_type;
    event.module_event_data =
        c.module_event_type == NYX_MODULE_EVENT_BUF_DIVERT ? &divert : nullptr;

    nyx_host_deliver_event(sink(), &event);

    EXPECT_EQ(frame_counter_total(counter_), 0u);
    EXPECT_EQ(frame_counter_frames(counter_, c.identity), 0u);
    log_.clear(); /* how the base answers each event is its own tests' business */
}

INSTANTIATE_TEST_SUITE_P(
    , FrameCounterUncounted,
    ::testing::Values(UncountedCase{"plain_event", 1, NYX_EVENT_DOWNSTREAM, kPreview, 0},
                      UncountedCase{"other_module_event", NYX_EVENT_TYPE_MODULE,
                                    NYX_EVENT_DOWNSTREAM, kPreview, 40},
                      UncountedCase{"divert_going_upstream", NYX_EVENT_TYPE_MODULE,
                                    NYX_EVENT_UPSTREAM, kPreview, NYX_MODULE_EVENT_BUF_DIVERT},
                      UncountedCase{"divert_on_a_stream_the_port_does_not_hold",
                                    NYX_EVENT_TYPE_MODULE, NYX_EVENT_DOWNSTREAM, 0x999,
                                    NYX_MODULE_EVENT_BUF_DIVERT}),
    [](const ::testing::TestParamInfo<UncountedCase> &row) { return row.param.name; });

TEST_F(FrameCounterTest, KeepsCountingAfterTheStreamIsReleasedAndReservedAgain)
{
    h().downstream(0).answer_diverts(DivertAnswer::InPlace);
    ASSERT_NO_FATAL_FAILURE(open_stream(kPreview, {0}));
    h().push_divert(h().sink_port(0), kPreview, {0, 0});
    h().push_divert(h().sink_port(0), kPreview, {1, 0});
    void *count = base_port_get_stream_data(sink(), kPreview)->stream_private;
    ASSERT_NE(count, nullptr);

    ASSERT_NO_FATAL_FAILURE(close_stream(kPreview, {0}));
    ASSERT_NO_FATAL_FAILURE(open_stream(kPreview, {0}));
    /* The base cleared the word with the release; the next frame finds the
     * stream's count again. */
    EXPECT_EQ(base_port_get_stream_data(sink(), kPreview)->stream_private, nullptr);
    h().push_divert(h().sink_port(0), kPreview, {2, 0});

    EXPECT_EQ(base_port_get_stream_data(sink(), kPreview)->stream_private, count);
    EXPECT_EQ(frame_counter_frames(counter_, kPreview), 3u);
}

TEST_F(FrameCounterTest, CountsEveryFrameDivertedFromSeveralThreads)
{
    constexpr int32_t kThreads = 4;
    constexpr int32_t kFramesEach = 500;
    h().downstream(0).answer_diverts(DivertAnswer::InPlace);
    h().downstream(1).answer_diverts(DivertAnswer::InPlace);
    ASSERT_NO_FATAL_FAILURE(open_stream(kPreview, {0, 1}));
    ASSERT_NO_FATAL_FAILURE(open_stream(kVideo, {0, 1}));

    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; t++) {
        threads.emplace_back([this, t] {
            const uint32_t identity = t % 2 == 0 ? kPreview : kVideo;
            for (int32_t i = 0; i < kFramesEach; i++)
                h().push_divert(h().sink_port(0), identity, {t * kFramesEach + i, t});
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_EQ(frame_counter_frames(counter_, kPreview), uint64_t{kFramesEach} * 2);
    EXPECT_EQ(frame_counter_frames(counter_, kVideo), uint64_t{kFramesEach} * 2);
    EXPECT_EQ(frame_counter_total(counter_), uint64_t{kFramesEach} * kThreads);
}

} // namespace
