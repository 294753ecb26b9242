/* Diverted buffers caught by the drain that comes with a sink port's last
 * stream: a buffer whose record the drain dropped while a peer still owed a
 * later answer is not acknowledged by anyone, so the divert's caller must not
 * read it as acknowledged in place, while one that every peer answered in
 * place is; and a record must not be listed after the drain, where no stream
 * is left to drop it. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "drain_lines.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "stream_churn.h"
#include "support/log_text.h"
#include "thread_tools.h"

namespace {

using ppbase_harness::DivertAnswer;
using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;
using ppbase_harness::PeerPort;
using ppbase_harness::ReceivedEvent;

constexpr uint32_t kStream = 0x201;

size_t acks_at(const PeerPort &peer)
{
    size_t count = 0;
    for (const ReceivedEvent &seen : peer.received())
        count += seen.module_event_type == NYX_MODULE_EVENT_BUF_DIVERT_ACK ? 1 : 0;
    return count;
}

struct DrainCase {
    const char *name;
    std::vector<DivertAnswer> answers; /* per source port; the last one releases */
    uint32_t acked_in_place;           /* what the caller reads */
};

void PrintTo(const DrainCase &c, std::ostream *out) { *out << c.name; }

class DrainDuringDivert : public ::testing::TestWithParam<DrainCase> {};

/* The last peer to receive the buffer releases the sink port's only stream
 * from inside the send (as another thread may at that moment), then answers
 * in place. */
TEST_P(DrainDuringDivert, DroppedBufferIsAcknowledgedInPlaceOnlyWhenNothingWasOwed)
{
    const DrainCase &c = GetParam();
    ModuleHarness h("m");
    nyx_port *sink = h.sink_port(0);
    PeerPort &upstream = h.upstream(0);
    if (c.acked_in_place == 0)
        h.expect_unanswered({7, 1}); /* owed, and dropped with the stream */
    ASSERT_TRUE(h.reserve(sink, kStream));
    for (size_t i = 0; i < c.answers.size(); i++) {
        ASSERT_TRUE(h.reserve(h.src_port(i), kStream));
        h.downstream(i).answer_diverts(c.answers[i]);
    }
    bool released = false;
    h.downstream(c.answers.size() - 1).on_event([&](PeerPort &, nyx_event &event) {
        if (event.module_event_type == NYX_MODULE_EVENT_BUF_DIVERT)
            released = h.release(sink, kStream) != 0;
    });
    LogCapture log;

    const ppbase_harness::DivertResult result = h.push_divert(h.sink_port(0), kStream, {7, 1});

    ASSERT_TRUE(released);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               log_text(log_lines::kUnreservePendingAckDropped, kStream, 7, 1, 0)});
    EXPECT_EQ(result.delivered, NYX_TRUE);
    EXPECT_EQ(result.acked_in_place, c.acked_in_place);
    EXPECT_EQ(acks_at(upstream), 0u);
    EXPECT_EQ(h.pending_at(sink), 0);
}

INSTANTIATE_TEST_SUITE_P(
    DrainRegression, DrainDuringDivert,
    ::testing::Values(DrainCase{"one_peer_in_place", {DivertAnswer::InPlace}, 1},
                      DrainCase{"first_peer_later_last_in_place",
                                {DivertAnswer::Later, DivertAnswer::InPlace},
                                0}),
    [](const ::testing::TestParamInfo<DrainCase> &param) { return std::string(param.param.name); });

/* A divert that found the sink port's stream linked, racing the release of
 * that stream: if its record is listed only after the drain, it stays at a
 * port with no stream, owed by a peer whose acknowledgement can no longer
 * reach it, until the port's next drain or, at tear-down, for ever. The peer
 * here answers later and never acknowledges, so every listed record waits for
 * a drain. Rounds stop at the first record found listed between rounds. */
TEST(DrainRegression, NoRecordIsListedAfterTheDrain)
{
    constexpr size_t kMaxRounds = 3000;
    const int64_t nodes_at_start = nyx_host_live_list_nodes();
    LogCapture log;
    size_t orphaned_after_round = 0;
    {
        ModuleHarness h("m");
        nyx_port *sink = h.sink_port(0);
        h.upstream(0);
        h.downstream(0).answer_diverts(DivertAnswer::Later);
        h.allow_unanswered(); /* every record waits for a drain */
        stress::StreamChurn churn(sink, {h.src_port(0)}, kStream);
        std::atomic<bool> orphan_seen{false};
        std::atomic<bool> churn_done{false};
        auto divert_until_done = [&] {
            for (int32_t frame = 0; !churn_done; frame++)
                h.push_divert(h.sink_port(0), kStream, {frame, 0});
        };
        auto churn_until_orphaned = [&] {
            churn.run({kMaxRounds, &orphan_seen, {}, [&] {
                           if (h.pending_at(sink) != 0) {
                               orphaned_after_round = churn.rounds_done();
                               orphan_seen = true;
                           }
                       }});
            churn_done = true;
        };
        stress::run_concurrently({divert_until_done, churn_until_orphaned});
        EXPECT_EQ(orphaned_after_round, 0u) << "a pending ack was listed after the drain";
        /* One more drain, so that the test itself leaves nothing behind:
         * tear-down frees no pending ack. */
        churn.reserve();
        churn.release(true);
        EXPECT_EQ(h.pending_at(sink), 0);
    }
    EXPECT_EQ(nyx_host_live_list_nodes(), nodes_at_start);
}

} // namespace
