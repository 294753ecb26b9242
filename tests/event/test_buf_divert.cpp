/* A diverted buffer at a sink port: one send per distinct linked port under
 * the identity of its lowest slot, the pending-ack record, the settlement of
 * in-place answers (also when acknowledgements arrive from inside a send),
 * and the cases with nothing linked or no payload. */
#include <gtest/gtest.h>

#include "event_fixture.h"
#include "ppbase_harness/host_faults.h"
#include "support/log_text.h"

namespace {

using namespace event_test;
using ppbase_harness::DivertAnswer;
using ppbase_harness::DivertResult;
using ppbase_harness::PeerPort;

using BufDivert = ModuleFixture;

TEST_F(BufDivert, PortLinkedOverTwoSlotsIsSentOnceUnderTheLowestSlotsIdentity)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kB));
    down0.answer_diverts(DivertAnswer::Later);
    h.expect_unanswered({7, 3});

    const DivertResult r = h.push_divert(h.sink_port(0), kB, {7, 3});
    EXPECT_EQ(r.delivered, NYX_TRUE);
    EXPECT_EQ(r.acked_in_place, 0u);
    EXPECT_EQ(r.buf_dirty, 0u);
    EXPECT_EQ(r.identity_after, kB);
    EXPECT_EQ(received_texts(down0), texts{divert_text(kA, 7, 3)});
    EXPECT_EQ(pending_records(sink0), texts{record_text(7, 3, kB, 1, 0)});
    EXPECT_EQ(h.pending_at(sink0), 1);
    EXPECT_TRUE(up.received().empty());
    EXPECT_TRUE(log.lines().empty());
}

/* ---- Settlement of in-place answers: two ports over two slots ------------- */

struct Script {
    DivertAnswer answer;
    bool dirty;
};

struct Settlement : NamedCase {
    Script first;  /* peer of src0, linked by slot 0 (kA) */
    Script second; /* peer of src1, linked by slot 1 (kB) */
    uint32_t preset_acked;
    uint32_t preset_dirty;
    uint32_t acked_in_place;
    uint32_t buf_dirty;
    texts records; /* at the sink port afterwards */
};

class DivertSettlement : public ModuleFixture, public ::testing::WithParamInterface<Settlement> {};

/* Each peer gets the words cleared, so a peer that leaves them alone counts as
 * not acknowledging whatever the caller or the previous peer wrote. */
TEST_P(DivertSettlement, CountsEachPeersOwnAnswer)
{
    const Settlement &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {1}, kB));
    down0.answer_diverts(c.first.answer, c.first.dirty);
    down1.answer_diverts(c.second.answer, c.second.dirty);
    DivertEvent d(kA, 4, 2, c.preset_acked, c.preset_dirty);

    EXPECT_EQ(nyx_host_deliver_event(sink0, &d.event), NYX_TRUE);
    EXPECT_EQ(d.payload.acked_in_place, c.acked_in_place);
    EXPECT_EQ(d.payload.buf_dirty, c.buf_dirty);
    EXPECT_EQ(d.event.identity, kA);
    EXPECT_EQ(pending_records(sink0), c.records);
    EXPECT_EQ(h.pending_at(sink0), static_cast<int32_t>(c.records.size()));
    EXPECT_EQ(received_texts(down0), texts{divert_text(kA, 4, 2)});
    EXPECT_EQ(received_texts(down1), texts{divert_text(kB, 4, 2)});
    EXPECT_TRUE(up.received().empty());
    EXPECT_TRUE(log.lines().empty());
}

constexpr Script kInPlace{DivertAnswer::InPlace, false};
constexpr Script kInPlaceDirty{DivertAnswer::InPlace, true};
constexpr Script kLater{DivertAnswer::Later, false};
constexpr Script kLaterDirty{DivertAnswer::Later, true};
constexpr Script kLeaveAlone{DivertAnswer::LeaveAlone, false};

INSTANTIATE_TEST_SUITE_P(
    , DivertSettlement,
    ::testing::Values(
        Settlement{{"all_in_place"}, kInPlace, kInPlace, 0, 0, 1, 0, {}},
        Settlement{{"all_in_place_one_dirty"}, kInPlace, kInPlaceDirty, 0, 0, 1, 1, {}},
        Settlement{{"later_then_in_place_dirty"},
                   kLater,
                   kInPlaceDirty,
                   0,
                   0,
                   0,
                   0,
                   {record_text(4, 2, kA, 1, 1)}},
        Settlement{{"later_dirty_then_in_place"},
                   kLaterDirty,
                   kInPlace,
                   0,
                   0,
                   0,
                   0,
                   {record_text(4, 2, kA, 1, 1)}},
        Settlement{{"both_later"}, kLater, kLater, 0, 0, 0, 0, {record_text(4, 2, kA, 2, 0)}},
        Settlement{{"leave_alone_first_over_preset_words"},
                   kLeaveAlone,
                   kInPlace,
                   1,
                   1,
                   0,
                   0,
                   {record_text(4, 2, kA, 1, 0)}},
        Settlement{{"leave_alone_after_in_place_dirty"},
                   kInPlaceDirty,
                   kLeaveAlone,
                   0,
                   0,
                   0,
                   0,
                   {record_text(4, 2, kA, 1, 1)}}),
    CaseName());

/* ---- Acknowledgements from inside the send ---------------------------------- */

/* Both peers acknowledge by event during their own send; the second one's is
 * the last, so the acknowledgement is upstream before the divert returns and
 * the settlement finds no record: the words stay as that peer left them. */
TEST_F(BufDivert, LastAcknowledgementFromInsideTheSendGoesUpstreamAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {1}, kB));
    down0.answer_diverts(DivertAnswer::Later);
    down1.answer_diverts(DivertAnswer::Later, true);
    nyx_boolean first_ack = NYX_FALSE;
    nyx_boolean last_ack = NYX_FALSE;
    size_t upstream_during_send = 0;
    texts records_during_send;
    down0.on_event([&](PeerPort &peer, nyx_event &) {
        first_ack = peer.acknowledge(kA, {9, 1});
        records_during_send = pending_records(sink0);
    });
    down1.on_event([&](PeerPort &peer, nyx_event &) {
        last_ack = peer.acknowledge(kB, {9, 1}, true);
        upstream_during_send = up.received_count();
    });

    const DivertResult r = h.push_divert(h.sink_port(0), kA, {9, 1});
    EXPECT_EQ(first_ack, NYX_TRUE);
    EXPECT_EQ(last_ack, NYX_TRUE);
    EXPECT_EQ(records_during_send, texts{record_text(9, 1, kA, 1, 0)});
    EXPECT_EQ(upstream_during_send, 1u);
    EXPECT_EQ(received_texts(up), texts{ack_text(kA, 9, 1, 1)});
    EXPECT_EQ(r.delivered, NYX_TRUE);
    EXPECT_EQ(r.acked_in_place, 0u);
    EXPECT_EQ(r.buf_dirty, 1u);
    EXPECT_EQ(r.identity_after, kA);
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_EQ(h.pending_at(sink0), 0);
    EXPECT_TRUE(log.lines().empty());
}

/* The first peer acknowledges by event (owed 2 -> 1) and also answers in
 * place; the second, given cleared words, answers in place too. Two in-place
 * answers against one owed: clamped at 0, done in place, nothing upstream. */
TEST_F(BufDivert, InPlaceAnswersBeyondWhatIsOwedClampAtZero)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {1}, kB));
    down0.answer_diverts(DivertAnswer::InPlace);
    down1.answer_diverts(DivertAnswer::LeaveAlone);
    texts records_during_send;
    uint32_t second_saw_acked = 7;
    down0.on_event([&](PeerPort &peer, nyx_event &) {
        EXPECT_EQ(peer.acknowledge(kA, {5, 0}), NYX_TRUE);
        records_during_send = pending_records(sink0);
    });
    down1.on_event([&](PeerPort &, nyx_event &event) {
        auto *divert = static_cast<nyx_buf_divert *>(event.module_event_data);
        second_saw_acked = divert->acked_in_place;
        divert->acked_in_place = 1; /* in place, by hand, after looking */
    });

    const DivertResult r = h.push_divert(h.sink_port(0), kA, {5, 0});
    EXPECT_EQ(records_during_send, texts{record_text(5, 0, kA, 1, 0)});
    EXPECT_EQ(second_saw_acked, 0u);
    EXPECT_EQ(r.acked_in_place, 1u);
    EXPECT_EQ(r.buf_dirty, 0u);
    EXPECT_EQ(r.identity_after, kA);
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(up.received().empty());
    EXPECT_TRUE(log.lines().empty());
}

/* ---- Nothing linked -------------------------------------------------------- */

struct Unlinked : NamedCase {
    bool sink_stream; /* the sink port holds a stream, linking nothing */
};

class DivertUnlinked : public ModuleFixture, public ::testing::WithParamInterface<Unlinked> {};

TEST_P(DivertUnlinked, SendsNothingAndLeavesTheWordsAlone)
{
    if (GetParam().sink_stream) {
        ASSERT_TRUE(h.reserve(sink0, kA));
    }
    DivertEvent d(kA, 3, 1, 7, 9);

    EXPECT_EQ(base_port_handle_buf_divert(sink0, &d.event), 0);
    EXPECT_EQ(d.payload.acked_in_place, 7u);
    EXPECT_EQ(d.payload.buf_dirty, 9u);
    EXPECT_EQ(d.event.identity, kA);
    EXPECT_TRUE(pending_records(sink0).empty());
    for (PeerPort *peer : {&up, &down0, &down1, &down2, &down3})
        EXPECT_TRUE(peer->received().empty());
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(, DivertUnlinked,
                         ::testing::Values(Unlinked{{"no_stream"}, false},
                                           Unlinked{{"stream_without_source"}, true}),
                         CaseName());

/* An older divert of the same buffer is still owed; its source has gone. The
 * settlement counts nothing off it and tells the caller to wait; a divert of
 * another buffer is not touched by it. */
TEST_F(BufDivert, UnlinkedDivertOfAPendingBufferWaitsForTheOlderRecord)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    down0.answer_diverts(DivertAnswer::Later);
    h.expect_unanswered({3, 1});
    ASSERT_EQ(h.push_divert(h.sink_port(0), kA, {3, 1}).acked_in_place, 0u);
    ASSERT_TRUE(h.release(src0, kA));
    ASSERT_EQ(pending_records(sink0), texts{record_text(3, 1, kA, 1, 0)});
    down0.clear_received();

    DivertEvent same(kA, 3, 1, 1, 1);
    EXPECT_EQ(base_port_handle_buf_divert(sink0, &same.event), 0);
    EXPECT_EQ(same.payload.acked_in_place, 0u);
    EXPECT_EQ(same.payload.buf_dirty, 0u);
    EXPECT_EQ(pending_records(sink0), texts{record_text(3, 1, kA, 1, 0)});

    DivertEvent other(kA, 3, 2, 1, 1);
    EXPECT_EQ(base_port_handle_buf_divert(sink0, &other.event), 0);
    EXPECT_EQ(other.payload.acked_in_place, 1u);
    EXPECT_EQ(other.payload.buf_dirty, 1u);
    EXPECT_EQ(pending_records(sink0), texts{record_text(3, 1, kA, 1, 0)});

    EXPECT_TRUE(down0.received().empty());
    EXPECT_TRUE(log.lines().empty());
}

/* ---- No payload -------------------------------------------------------------- */

TEST_F(BufDivert, WithoutPayloadIsRefusedAndSentNowhere)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    DivertEvent d(kA, 1, 0);
    d.event.module_event_data = nullptr;

    EXPECT_EQ(base_port_handle_buf_divert(sink0, &d.event), -1);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDivertNoPayload)});
    log.clear();
    /* The sink's event function adds no line of its own. */
    EXPECT_EQ(nyx_host_deliver_event(sink0, &d.event), NYX_FALSE);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDivertNoPayload)});
    EXPECT_TRUE(down0.received().empty());
    EXPECT_TRUE(pending_records(sink0).empty());
}

/* ---- A drain during the sends ---------------------------------------------- */

struct DrainedDuringSend : NamedCase {
    Script first;  /* peer of src0 */
    Script second; /* peer of src1; releases the sink port's only stream first */
    uint32_t acked_in_place;
    uint32_t buf_dirty;
};

class DivertDrainedDuringSend : public ModuleFixture,
                                public ::testing::WithParamInterface<DrainedDuringSend> {};

/* The drain drops the record while the buffer is out. When every port it was
 * sent to answered in place, nothing is owed and the caller is told so, with
 * the merged flag; when one still owed a later answer, that answer can no
 * longer come, and the caller is told nothing was acknowledged. */
TEST_P(DivertDrainedDuringSend, TellsTheCallerWhatThePeersAnswered)
{
    const DrainedDuringSend &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0, 1}, kA));
    down0.answer_diverts(c.first.answer, c.first.dirty);
    down1.answer_diverts(c.second.answer, c.second.dirty);
    nyx_boolean released = NYX_FALSE;
    down1.on_event([&](PeerPort &, nyx_event &) { released = h.release(sink0, kA); });
    if (c.acked_in_place == 0)
        h.expect_unanswered({6, 3}); /* owed, and dropped with the stream */

    const DivertResult r = h.push_divert(h.sink_port(0), kA, {6, 3});
    EXPECT_EQ(released, NYX_TRUE);
    EXPECT_EQ(r.delivered, NYX_TRUE);
    EXPECT_EQ(r.acked_in_place, c.acked_in_place);
    EXPECT_EQ(r.buf_dirty, c.buf_dirty);
    EXPECT_EQ(r.identity_after, kA);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kUnreservePendingAckDropped, kA, 6, 3, 0)});
    EXPECT_TRUE(up.received().empty());
    EXPECT_EQ(h.pending_at(sink0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , DivertDrainedDuringSend,
    ::testing::Values(DrainedDuringSend{{"all_in_place"}, kInPlace, kInPlace, 1, 0},
                      DrainedDuringSend{
                          {"all_in_place_first_dirty"}, kInPlaceDirty, kInPlace, 1, 1},
                      DrainedDuringSend{{"all_in_place_last_dirty"}, kInPlace, kInPlaceDirty, 1, 1},
                      DrainedDuringSend{{"first_owed_later"}, kLater, kInPlaceDirty, 0, 0},
                      DrainedDuringSend{{"last_owed_later"}, kInPlaceDirty, kLater, 0, 0}),
    CaseName());

/* ---- No list node for the record ------------------------------------------- */

/* Three buffers wait at the sink port; the fourth divert's record gets no
 * node. That divert fails before sending, with the payload as it came, and
 * the three already pending are acknowledged upstream as if nothing had
 * happened. */
TEST_F(BufDivert, RecordWithoutListNodeFailsBeforeSendingAndLosesNothingPending)
{
    ppbase_harness::HostFaultsOff faults_off;
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    down0.answer_diverts(DivertAnswer::Later);
    for (int32_t frame = 1; frame <= 3; frame++)
        ASSERT_EQ(h.push_divert(h.sink_port(0), kA, {frame, 0}).acked_in_place, 0u);
    const texts pending = pending_records(sink0);
    ASSERT_EQ(pending.size(), 3u);
    log.clear();

    DivertEvent d(kA, 4, 0, /*acked*/ 7, /*dirty*/ 5);
    ppbase_harness::fail_list_append(1);
    EXPECT_EQ(base_port_handle_buf_divert(sink0, &d.event), -1);
    ppbase_harness::fail_list_append(0);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDivertNoListNode)});
    EXPECT_EQ(d.payload.acked_in_place, 7u);
    EXPECT_EQ(d.payload.buf_dirty, 5u);
    EXPECT_EQ(d.event.identity, kA);
    EXPECT_EQ(down0.received_count(), 3u) << "the failed divert was sent";
    EXPECT_EQ(pending_records(sink0), pending);
    EXPECT_EQ(h.pending_at(sink0), 3);

    log.clear();
    for (int32_t frame = 1; frame <= 3; frame++)
        EXPECT_EQ(down0.acknowledge(kA, {frame, 0}), NYX_TRUE) << "frame " << frame;
    EXPECT_EQ(received_texts(up),
              (texts{ack_text(kA, 1, 0, 0), ack_text(kA, 2, 0, 0), ack_text(kA, 3, 0, 0)}));
    EXPECT_EQ(h.pending_at(sink0), 0);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
