/* Divert acknowledgements at a source port: counted off the record at the
 * linked sink port, the last one sent upstream once under the divert's own
 * identity with every reported dirty flag merged, and the refusals. */
#include <gtest/gtest.h>

#include "event_fixture.h"
#include "support/log_text.h"

namespace {

using namespace event_test;
using ppbase_harness::DivertAnswer;
using ppbase_harness::DivertResult;
using ppbase_harness::ModuleHarness;

using BufDivertAck = ModuleFixture;

/* src0 linked by slot 0 (kA), src1 by slot 1 (kB) of sink0. */
class TwoStreamAck : public ModuleFixture {
protected:
    // Opening order fixes the slots: kA is opened first and takes slot 0, kB then takes slot 1.
    // The wrappers matter because a fatal assertion inside open_stream returns only from that
    // helper; without them SetUp would carry on with a stream half open.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
        ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {1}, kB));
    }
};

TEST_F(TwoStreamAck, LastOfTwoGoesUpstreamOnceUnderTheArrivalIdentity)
{
    down0.answer_diverts(DivertAnswer::Later);
    down1.answer_diverts(DivertAnswer::Later);
    // The divert arrives under kB, whose slot links src1 alone, yet the record owes two answers:
    // receivers are counted over both slots of the sink port, one for src0 and one for src1.
    ASSERT_EQ(h.push_divert(h.sink_port(0), kB, {1, 0}).acked_in_place, 0u);
    ASSERT_EQ(pending_records(sink0), texts{record_text(1, 0, kB, 2, 0)});

    // This acknowledgement carries kA while the record is kept under kB. It still counts, because
    // src0's link leads to sink0 and the buffer's indices 1 and 0 match there. Two owed become
    // one, so nothing goes upstream yet.
    AckEvent first(kA, 1, 0);
    EXPECT_EQ(base_port_handle_buf_divert_ack(src0, &first.event), 0);
    EXPECT_TRUE(up.received().empty());
    EXPECT_EQ(pending_records(sink0), texts{record_text(1, 0, kB, 1, 0)});

    AckEvent last(kB, 1, 0);
    EXPECT_EQ(base_port_handle_buf_divert_ack(src1, &last.event), 0);
    EXPECT_EQ(received_texts(up), texts{ack_text(kB, 1, 0, 0)});
    // The divert and this acknowledgement share kB, so this shows only that the identity is
    // unchanged. The upstream refusal test below covers the case where the two differ.
    EXPECT_EQ(last.event.identity, kB);
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_EQ(h.pending_at(sink0), 0);
    EXPECT_TRUE(log.lines().empty());
}

/* One peer answers in place and dirty, the other later and clean: the dirty
 * flag reported in place reaches upstream with the later acknowledgement. */
TEST_F(TwoStreamAck, LaterAcknowledgementCarriesTheInPlaceDirtyFlag)
{
    down0.answer_diverts(DivertAnswer::Later);
    down1.answer_diverts(DivertAnswer::InPlace, true);
    // Of two answers owed, down1's is counted during the push, leaving one. The divert's own
    // result stays 0 and 0 because the buffer is not finished in place; the dirty flag waits in
    // the record instead.
    const DivertResult r = h.push_divert(h.sink_port(0), kA, {6, 2});
    EXPECT_EQ(r.acked_in_place, 0u);
    EXPECT_EQ(r.buf_dirty, 0u);
    EXPECT_EQ(pending_records(sink0), texts{record_text(6, 2, kA, 1, 1)});

    EXPECT_EQ(down0.acknowledge(kA, {6, 2}, false), NYX_TRUE);
    EXPECT_EQ(received_texts(up), texts{ack_text(kA, 6, 2, 1)});
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(log.lines().empty());
}

// One row of the merge table: first_dirty is what down0 reports, last_dirty what down1 reports,
// and upstream_dirty is their OR as 0 or 1.
struct AckDirty : NamedCase {
    bool first_dirty;
    bool last_dirty;
    uint32_t upstream_dirty;
};

class AckDirtyMerge : public TwoStreamAck, public ::testing::WithParamInterface<AckDirty> {};

TEST_P(AckDirtyMerge, UpstreamSeesTheOrOfTheAcknowledgements)
{
    const AckDirty &c = GetParam();
    down0.answer_diverts(DivertAnswer::Later);
    down1.answer_diverts(DivertAnswer::Later);
    h.push_divert(h.sink_port(0), kA, {8, 0});

    EXPECT_EQ(down0.acknowledge(kA, {8, 0}, c.first_dirty), NYX_TRUE);
    // In the first_dirty row this clean answer must not clear what down0 reported: 1 OR 0 is still
    // 1 upstream.
    EXPECT_EQ(down1.acknowledge(kB, {8, 0}, c.last_dirty), NYX_TRUE);
    EXPECT_EQ(received_texts(up), texts{ack_text(kA, 8, 0, c.upstream_dirty)});
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(, AckDirtyMerge,
                         ::testing::Values(AckDirty{{"both_clean"}, false, false, 0},
                                           AckDirty{{"first_dirty"}, true, false, 1},
                                           AckDirty{{"last_dirty"}, false, true, 1}),
                         CaseName());

/* ---- Refusals ------------------------------------------------------------------- */

struct Refusal : NamedCase {
    // Runs once the divert is pending and before the acknowledgement is made; null when the row
    // needs no change to the links.
    void (*arrange)(ModuleHarness &h, nyx_port *sink, nyx_port *src);
    uint32_t identity;
    bool payload;
    // The divert is pushed as {5, 0}, so 0 matches the pending record and 1 names a buffer that
    // has none.
    int32_t buf_idx;
    std::string line;
    texts records; /* left at the sink port */
};

class AckRefusal : public TwoStreamAck, public ::testing::WithParamInterface<Refusal> {};

/* The same single line from the handler (-1) and through the source port's
 * event function (FALSE); nothing goes upstream and no record changes. */
TEST_P(AckRefusal, FailsWithItsLineAndSendsNothing)
{
    const Refusal &c = GetParam();
    down0.answer_diverts(DivertAnswer::Later);
    down1.answer_diverts(DivertAnswer::Later);
    h.expect_unanswered({5, 0}); /* its answers are refused */
    h.push_divert(h.sink_port(0), kA, {5, 0});
    if (c.arrange)
        c.arrange(h, sink0, src0);
    log.clear();
    AckEvent ack(c.identity, 5, c.buf_idx);
    if (!c.payload)
        ack.event.module_event_data = nullptr;

    EXPECT_EQ(base_port_handle_buf_divert_ack(src0, &ack.event), -1);
    EXPECT_EQ(log.lines(), lines{c.line});
    log.clear();
    EXPECT_EQ(nyx_host_deliver_event(src0, &ack.event), NYX_FALSE);
    EXPECT_EQ(log.lines(), lines{c.line});
    EXPECT_EQ(ack.event.identity, c.identity);
    EXPECT_TRUE(up.received().empty());
    EXPECT_EQ(pending_records(sink0), c.records);
}

/* The sink port's stream goes and takes its back-link out of src0's slot. */
void release_sink_stream(ModuleHarness &h, nyx_port *sink, nyx_port *)
{
    // Only sink0 gives up kA. src0 keeps its slot, so the acknowledgement fails for want of a
    // linked sink, not for want of a slot. The pending record outlives the release, still owing
    // two.
    ASSERT_TRUE(h.release(sink, kA));
}

// Each row supplies what the rows above it lack: a payload, then a held identity, then a linked
// sink port. The last has all three and fails only because buffer {5, 1} was never diverted.
INSTANTIATE_TEST_SUITE_P(, AckRefusal,
                         ::testing::Values(Refusal{{"no_payload"},
                                                   nullptr,
                                                   kA,
                                                   false,
                                                   0,
                                                   log_text(log_lines::kAckNoPayload),
                                                   {record_text(5, 0, kA, 2, 0)}},
                                           Refusal{{"no_slot"},
                                                   nullptr,
                                                   kUnheld,
                                                   true,
                                                   0,
                                                   log_text(log_lines::kAckNoSlot),
                                                   {record_text(5, 0, kA, 2, 0)}},
                                           Refusal{{"no_linked_sink"},
                                                   release_sink_stream,
                                                   kA,
                                                   true,
                                                   0,
                                                   log_text(log_lines::kAckNoLinkedSink, kA),
                                                   {record_text(5, 0, kA, 2, 0)}},
                                           Refusal{{"no_record_for_the_buffer"},
                                                   nullptr,
                                                   kA,
                                                   true,
                                                   1,
                                                   log_text(log_lines::kAckNotPending, kA, 5),
                                                   {record_text(5, 0, kA, 2, 0)}}),
                         CaseName());

// Here the sink port has no record at all, unlike the refusal row above where one exists for
// another buffer; both give the same line.
TEST_F(BufDivertAck, AckWithoutAnyDivertFindsNoRecord)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kB));
    AckEvent ack(kB, 12, 0);
    EXPECT_EQ(base_port_handle_buf_divert_ack(src0, &ack.event), -1);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kAckNotPending, kB, 12)});
    EXPECT_TRUE(up.received().empty());
}

/* The upstream peer refuses the last acknowledgement: the record is done
 * with all the same, and the identity is back as it arrived. */
TEST_F(TwoStreamAck, UpstreamRefusingTheLastAcknowledgementStillEndsTheRecord)
{
    const std::string line = log_text(log_lines::kAckUpstreamRefused);
    down0.answer_diverts(DivertAnswer::Later);
    down1.answer_diverts(DivertAnswer::InPlace);
    up.set_event_result(NYX_FALSE);
    // Two buffers are needed because a refused acknowledgement still uses up its record: one
    // serves the direct call, the other the event function. As down1 answers in place, each record
    // owes one answer, so a single acknowledgement at src0 is the last.
    h.push_divert(h.sink_port(0), kB, {2, 0});
    h.push_divert(h.sink_port(0), kB, {2, 1});
    ASSERT_EQ(h.pending_at(sink0), 2);

    AckEvent direct(kA, 2, 0);
    EXPECT_EQ(base_port_handle_buf_divert_ack(src0, &direct.event), -1);
    EXPECT_EQ(log.lines(), lines{line});
    // The event went upstream under the divert's kB, and kA must be put back even though the send
    // failed.
    EXPECT_EQ(direct.event.identity, kA);
    EXPECT_EQ(pending_records(sink0), texts{record_text(2, 1, kB, 1, 0)});
    log.clear();
    AckEvent delivered(kA, 2, 1);
    EXPECT_EQ(nyx_host_deliver_event(src0, &delivered.event), NYX_FALSE);
    EXPECT_EQ(log.lines(), lines{line});
    // Upstream saw each acknowledgement exactly once, under kB, so a refusal is not retried. The
    // extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(received_texts(up), (texts{ack_text(kB, 2, 0, 0), ack_text(kB, 2, 1, 0)}));
    EXPECT_TRUE(pending_records(sink0).empty());
}

} // namespace
