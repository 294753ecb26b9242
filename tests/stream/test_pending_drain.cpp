/* Releasing a port's last stream discards its outstanding divert
 * acknowledgements: one line per record, nothing sent, records freed. An
 * earlier release leaves them alone. */
#include "stream_fixture.h"

#include "nyx_host_actions.h"
#include "support/log_text.h"

namespace stream_test {
namespace {

using PendingDrain = StreamTest;

/* Leaves a record listed as a divert does: src 0's peer, its only
 * receiver, answers later; the drain drops it unanswered. */
void divert_pending(ppbase_harness::ModuleHarness &h, int32_t frame_id, int32_t buf_idx,
                    uint32_t identity)
{
    h.downstream(0).answer_diverts(ppbase_harness::DivertAnswer::Later);
    h.expect_unanswered({frame_id, buf_idx});
    ASSERT_EQ(h.push_divert(h.sink_port(0), identity, {frame_id, buf_idx}).acked_in_place, 0u);
}

std::string pending_line(uint32_t identity, int32_t frame_id, int32_t buf_idx, int32_t left)
{
    return log_text(log_lines::kUnreservePendingAckDropped, identity, frame_id, buf_idx, left);
}

TEST_F(PendingDrain, LastReleaseDropsEveryRecordWithALineAndSendsNothing)
{
    ppbase_harness::PeerPort &upstream = h().upstream(0);
    ASSERT_TRUE(reserve(sink(0), 0x10001));
    ASSERT_TRUE(reserve(sink(0), 0x20002));
    ASSERT_TRUE(reserve(src(0), 0x10001));
    ASSERT_NO_FATAL_FAILURE(divert_pending(h(), 7, 1, 0x10001));
    ASSERT_NO_FATAL_FAILURE(divert_pending(h(), 8, 2, 0x20002));
    ASSERT_NO_FATAL_FAILURE(divert_pending(h(), 9, 3, 0xabc));
    base_port_private &priv = *sink(0)->port_private;
    log_.clear();
    nyx_host_reset_call_counts();

    EXPECT_TRUE(release(sink(0), 0x10001));
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(priv.pending_ack_count, 3);
    EXPECT_EQ(ports_in(priv.pending_acks).size(), 3u);

    EXPECT_TRUE(release(sink(0), 0x20002));
    EXPECT_EQ(lines(), (std::vector<std::string>{pending_line(0x10001, 7, 1, 2),
                                                 pending_line(0x20002, 8, 2, 1),
                                                 pending_line(0xabc, 9, 3, 0)}));
    EXPECT_EQ(priv.pending_acks, nullptr);
    EXPECT_EQ(priv.pending_ack_count, 0);
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_PORT_SEND_EVENT_TO_PEER), 0u);
    EXPECT_EQ(upstream.received_count(), 0u);
}

} // namespace
} // namespace stream_test
