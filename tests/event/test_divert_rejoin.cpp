/* Diverts while the pipeline is rejoined with buffers out: a send not made
 * (its port had no peer right before it) is not owed, one the host was asked
 * to make is, whatever it answered; an answer counts at the port it arrives at
 * whatever that port's peer is now, and the answers given in place are
 * settled on the divert's own record, never on another of the same buffer
 * key. */
#include <gtest/gtest.h>

#include "event_fixture.h"
#include "support/log_text.h"

namespace {

using namespace event_test;
using ppbase_harness::DivertAnswer;
using ppbase_harness::DivertResult;
using ppbase_harness::PeerPort;

using DivertRejoin = ModuleFixture;

/* The module's side of a join parted, as the host does first. */
void part_module_side(nyx_port *module_port, PeerPort &peer)
{
    module_port->ext_unlink_func(nullptr, module_port, peer.port());
}

/* ---- Sends that reach no one -------------------------------------------------- */

struct Unreached : NamedCase {
    /* Runs before the divert, with src0 and src1 linked for kA and both
     * peers answering later. */
    void (*arrange)(ppbase_harness::ModuleHarness &h);
    texts records;           /* pending after the divert */
    uint32_t acked_in_place; /* the caller's word after the divert */
    std::vector<int> answer; /* peers that answer later, in order: 0 down0, 1 down1 */
};

class DivertSendsThatReachNoOne : public DivertRejoin,
                                  public ::testing::WithParamInterface<Unreached> {};

/* The buffer goes upstream once, after the last answer of a receiver that
 * got it, and nothing is left pending or refused. */
TEST_P(DivertSendsThatReachNoOne, AreNotOwedAndTheBufferGoesUpstreamOnce)
{
    const Unreached &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0, 1}, kA));
    down0.answer_diverts(DivertAnswer::Later);
    down1.answer_diverts(DivertAnswer::Later);
    c.arrange(h);

    const DivertResult r = h.push_divert(sink0, kA, {3, 2});
    EXPECT_EQ(r.acked_in_place, c.acked_in_place);
    EXPECT_EQ(pending_records(sink0), c.records);
    PeerPort *peers[] = {&down0, &down1};
    for (size_t i = 0; i < c.answer.size(); i++) {
        EXPECT_TRUE(up.received().empty()) << "upstream before answer " << i;
        EXPECT_EQ(peers[c.answer[i]]->acknowledge(kA, {3, 2}), NYX_TRUE) << "answer " << i;
    }
    const size_t upstream = c.acked_in_place == 1 ? 0u : 1u;
    EXPECT_EQ(up.received().size(), upstream);
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    , DivertSendsThatReachNoOne,
    ::testing::Values(Unreached{{"one_linked_port_parted_before_the_divert"},
                                [](ppbase_harness::ModuleHarness &h) {
                                    nyx_host_part_ports(h.downstream(1).port(), h.src_port(1));
                                },
                                {record_text(3, 2, kA, 1, 0)},
                                0,
                                {0}},
                      /* It got the buffer: FALSE and the parting cannot tell otherwise,
                       * and its answer through its own side still counts. */
                      Unreached{{"one_receiver_parted_during_its_send_answering_false_owes"},
                                [](ppbase_harness::ModuleHarness &h) {
                                    h.downstream(1).set_event_result(NYX_FALSE);
                                    h.downstream(1).on_event([&h](PeerPort &peer, nyx_event &) {
                                        part_module_side(h.src_port(1), peer);
                                    });
                                },
                                {record_text(3, 2, kA, 2, 0)},
                                0,
                                {1, 0}},
                      /* Parted from inside the send before it, after the divert read the
                       * peers: the host finds no peer there and answers FALSE. */
                      Unreached{{"one_linked_port_parted_after_the_peers_were_read"},
                                [](ppbase_harness::ModuleHarness &h) {
                                    h.downstream(0).on_event([&h](PeerPort &, nyx_event &) {
                                        nyx_host_part_ports(h.src_port(1), h.downstream(1).port());
                                    });
                                },
                                {record_text(3, 2, kA, 1, 0)},
                                0,
                                {0}},
                      /* FALSE alone is the receiver's own answer: it may hold the buffer. */
                      Unreached{{"one_receiver_answering_false_without_a_parting_still_owes"},
                                [](ppbase_harness::ModuleHarness &h) {
                                    h.downstream(1).set_event_result(NYX_FALSE);
                                },
                                {record_text(3, 2, kA, 2, 0)},
                                0,
                                {0, 1}},
                      Unreached{{"every_linked_port_parted_before_the_divert"},
                                [](ppbase_harness::ModuleHarness &h) {
                                    nyx_host_part_ports(h.downstream(0).port(), h.src_port(0));
                                    nyx_host_part_ports(h.downstream(1).port(), h.src_port(1));
                                },
                                {},
                                1,
                                {}}),
    CaseName());

/* ---- Answers counted where they arrive --------------------------------------- */

/* The host parts the module's side first; the consumer, which got the
 * buffer, answers through its own side, which still names the port. */
TEST_F(DivertRejoin, AnswerOfAConsumerPartedOnTheModulesSideCounts)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    down0.answer_diverts(DivertAnswer::Later);
    ASSERT_EQ(h.push_divert(sink0, kA, {4, 0}).acked_in_place, 0u);
    part_module_side(src0, down0);

    EXPECT_EQ(down0.acknowledge(kA, {4, 0}), NYX_TRUE);
    EXPECT_EQ(received_texts(up), texts{ack_text(kA, 4, 0, 0)});
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(log.lines().empty());
}

/* src1's peer is replaced between the divert's reading of the peers and its
 * send there (from inside the send to src0's peer): the new peer got the
 * buffer, and its answer is the one the send out of src1 owes. */
TEST_F(DivertRejoin, AnswerOfAPeerJoinedAfterThePeersWereReadCounts)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0, 1}, kA));
    PeerPort newcomer("newcomer", NYX_PORT_SINK);
    newcomer.answer_diverts(DivertAnswer::Later);
    down0.answer_diverts(DivertAnswer::Later);
    down0.on_event([&](PeerPort &, nyx_event &) {
        nyx_host_part_ports(src1, down1.port());
        ASSERT_EQ(nyx_host_join_ports(src1, newcomer.port()), NYX_TRUE);
    });
    ASSERT_EQ(h.push_divert(sink0, kA, {5, 0}).acked_in_place, 0u);
    ASSERT_EQ(newcomer.received().size(), 1u);
    EXPECT_TRUE(down1.received().empty());

    EXPECT_EQ(down0.acknowledge(kA, {5, 0}), NYX_TRUE);
    EXPECT_TRUE(up.received().empty());
    EXPECT_EQ(newcomer.acknowledge(kA, {5, 0}), NYX_TRUE);
    EXPECT_EQ(received_texts(up), texts{ack_text(kA, 5, 0, 0)});
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(log.lines().empty());
    nyx_host_part_ports(src1, newcomer.port());
}

/* ---- In-place answers on the divert's own record ---------------------------- */

/* Upstream gets the buffer back nested in its last answer's delivery and, as
 * a pool does, diverts the same frame and buffer again at once. The first
 * divert's settlement must not count its in-place word (down0 answered it
 * both in place and by event) against the second's record. */
TEST_F(DivertRejoin, BufferRecycledFromInsideItsOwnAcknowledgementKeepsItsOwnAnswers)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0, 1}, kA));
    const ppbase_harness::BufferKey key{6, 1};
    down0.answer_diverts(DivertAnswer::InPlace, /*dirty*/ true);
    down1.answer_diverts(DivertAnswer::Later);
    int first_sends = 2;
    const auto answer_first_at_once = [&](PeerPort &peer, nyx_event &) {
        if (first_sends-- > 0)
            peer.acknowledge(kA, key, /*dirty*/ &peer == &down0);
    };
    down0.on_event(answer_first_at_once);
    down1.on_event(answer_first_at_once);
    DivertResult second{};
    up.on_event([&](PeerPort &, nyx_event &event) {
        if (event.module_event_type != NYX_MODULE_EVENT_BUF_DIVERT_ACK || up.received_count() > 1)
            return;
        down0.answer_diverts(DivertAnswer::Later);
        second = h.push_divert(sink0, kA, key);
    });

    const DivertResult first = h.push_divert(sink0, kA, key);
    EXPECT_EQ(received_texts(up), texts{ack_text(kA, 6, 1, 1)}); /* the first buffer, dirty */
    EXPECT_EQ(first.acked_in_place, 0u) << "acknowledged by event already";
    EXPECT_EQ(second.acked_in_place, 0u);
    EXPECT_EQ(second.buf_dirty, 0u);
    EXPECT_EQ(pending_records(sink0), texts{record_text(6, 1, kA, 2, 0)});

    EXPECT_EQ(down0.acknowledge(kA, key), NYX_TRUE);
    EXPECT_EQ(received_texts(up).size(), 1u) << "the second buffer upstream after one answer";
    EXPECT_EQ(down1.acknowledge(kA, key), NYX_TRUE);
    EXPECT_EQ(received_texts(up), (texts{ack_text(kA, 6, 1, 1), ack_text(kA, 6, 1, 0)}));
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(log.lines().empty());
}

/* Two live diverts of one buffer key (told apart here by the identity they
 * arrived under): the second, answered in place, is done in place, and the
 * first still waits for the receiver that holds it. */
TEST_F(DivertRejoin, SecondLiveDivertOfOneKeyAnsweredInPlaceLeavesTheFirstOwed)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    down0.answer_diverts(DivertAnswer::Later);
    ASSERT_EQ(h.push_divert(sink0, kA, {7, 0}).acked_in_place, 0u);
    down0.answer_diverts(DivertAnswer::InPlace);

    const DivertResult second = h.push_divert(sink0, kUnheld, {7, 0});
    EXPECT_EQ(second.acked_in_place, 1u);
    EXPECT_EQ(pending_records(sink0), texts{record_text(7, 0, kA, 1, 0)});
    EXPECT_EQ(down0.acknowledge(kA, {7, 0}), NYX_TRUE);
    EXPECT_EQ(received_texts(up), texts{ack_text(kA, 7, 0, 0)});
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
