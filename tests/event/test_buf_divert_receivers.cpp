/* Whose answer an acknowledgement is: every answer is counted for the
 * receiver that gave it (the peer of the source port it arrives at, or the
 * peer sent to for an answer in place), so one receiver answering twice, or
 * one never sent to, cannot complete a buffer another still reads. Also the
 * pipelines where one receiver or one buffer legitimately answers more than
 * once, and a divert handed to a source port. */
#include <gtest/gtest.h>
#include <pthread.h>

#include "event_fixture.h"
#include "support/log_text.h"

namespace {

using namespace event_test;
using ppbase_harness::DivertAnswer;
using ppbase_harness::DivertResult;
using ppbase_harness::PeerPort;

using DivertReceivers = ModuleFixture;

/* ---- Answers no record awaits ------------------------------------------------ */

struct Answer {
    int peer;     /* 0: down0 (behind src0), 1: down1 (behind src1) */
    bool counted; /* false: refused, naming the source port it arrived at */
};

struct Misanswer : NamedCase {
    DivertAnswer first;       /* how down0 answers the divert */
    bool second_linked_later; /* src1 takes the stream only after the divert */
    std::vector<Answer> answers;
    int32_t owed_after_divert;
};

class DivertMisanswer : public ModuleFixture, public ::testing::WithParamInterface<Misanswer> {};

/* The buffer goes upstream once, at the answer of the last receiver that
 * owed one, never earlier; a refused answer changes no count. */
TEST_P(DivertMisanswer, IsRefusedAndTheBufferWaitsForTheReceiverThatOwes)
{
    const Misanswer &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    if (!c.second_linked_later) {
        ASSERT_TRUE(h.reserve(src1, kA));
    }
    down0.answer_diverts(c.first);
    down1.answer_diverts(DivertAnswer::Later);
    ASSERT_EQ(h.push_divert(sink0, kA, {4, 1}).acked_in_place, 0u);
    ASSERT_EQ(pending_records(sink0), texts{record_text(4, 1, kA, c.owed_after_divert, 0)});
    if (c.second_linked_later) {
        ASSERT_TRUE(h.reserve(src1, kA));
    }
    log.clear();

    PeerPort *peers[] = {&down0, &down1};
    const char *arrival[] = {"M_src_0", "M_src_1"};
    int32_t owed = c.owed_after_divert;
    for (size_t i = 0; i < c.answers.size(); i++) {
        const Answer &a = c.answers[i];
        SCOPED_TRACE("answer " + std::to_string(i));
        EXPECT_TRUE(up.received().empty());
        EXPECT_EQ(peers[a.peer]->acknowledge(kA, {4, 1}), a.counted ? NYX_TRUE : NYX_FALSE);
        if (a.counted) {
            owed--;
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(log.lines(),
                      lines{log_text(log_lines::kAckNotAwaited, kA, 4, 1, arrival[a.peer])});
        }
        log.clear();
        EXPECT_EQ(pending_records(sink0),
                  owed > 0 ? texts{record_text(4, 1, kA, owed, 0)} : texts{});
    }
    EXPECT_EQ(received_texts(up), texts{ack_text(kA, 4, 1, 0)});
    EXPECT_EQ(h.pending_at(sink0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , DivertMisanswer,
    ::testing::Values(
        Misanswer{
            {"twice_by_event"}, DivertAnswer::Later, false, {{0, true}, {0, false}, {1, true}}, 2},
        Misanswer{
            {"in_place_then_by_event"}, DivertAnswer::InPlace, false, {{0, false}, {1, true}}, 1},
        Misanswer{{"from_a_receiver_never_sent_to"},
                  DivertAnswer::Later,
                  true,
                  {{1, false}, {0, true}},
                  1}),
    CaseName());

/* ---- More than one answer, all of them owed --------------------------------- */

/* The host joined src0 and src1 to one downstream port, down0: it gets the
 * divert twice and owes two answers, by event both arriving at src0, its own
 * peer. */
class SharedReceiver : public ModuleFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0, 1}, kA));
        src1->ext_unlink_func(nullptr, src1, down1.port());
        ASSERT_TRUE(src1->ext_link_func(nullptr, src1, down0.port()));
    }
    void TearDown() override
    {
        src1->ext_unlink_func(nullptr, src1, down0.port());
        ASSERT_TRUE(src1->ext_link_func(nullptr, src1, down1.port()));
    }
};

TEST_F(SharedReceiver, AnswersTwiceByEventAndCompletesTheBuffer)
{
    down0.answer_diverts(DivertAnswer::Later);

    ASSERT_EQ(h.push_divert(sink0, kA, {2, 0}).acked_in_place, 0u);
    EXPECT_EQ(received_texts(down0), (texts{divert_text(kA, 2, 0), divert_text(kA, 2, 0)}));
    EXPECT_TRUE(down1.received().empty());
    EXPECT_EQ(down0.acknowledge(kA, {2, 0}), NYX_TRUE);
    EXPECT_TRUE(up.received().empty());
    EXPECT_EQ(down0.acknowledge(kA, {2, 0}), NYX_TRUE);
    EXPECT_EQ(received_texts(up), texts{ack_text(kA, 2, 0, 0)});
    EXPECT_TRUE(log.lines().empty());

    /* A third answer finds nothing pending. */
    EXPECT_EQ(down0.acknowledge(kA, {2, 0}), NYX_FALSE);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kAckNotPending, kA, 2)});
}

/* Its two answers in place are two answers, not one given twice. */
TEST_F(SharedReceiver, AnswersTwiceInPlaceAndCompletesTheBufferInPlace)
{
    down0.answer_diverts(DivertAnswer::InPlace, true);

    const DivertResult r = h.push_divert(sink0, kA, {2, 1});
    EXPECT_EQ(r.acked_in_place, 1u);
    EXPECT_EQ(r.buf_dirty, 1u);
    EXPECT_EQ(down0.received_count(), 2u);
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(up.received().empty());
    EXPECT_TRUE(log.lines().empty());
}

/* Two diverts of one buffer are both pending; each answer counts on the
 * first record that still awaits its receiver, so both complete, in order. */
TEST_F(DivertReceivers, TwoLiveRecordsWithOneKeyEachComplete)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0, 1}, kA));
    down0.answer_diverts(DivertAnswer::Later);
    down1.answer_diverts(DivertAnswer::Later);
    ASSERT_EQ(h.push_divert(sink0, kA, {3, 2}).acked_in_place, 0u);
    ASSERT_EQ(h.push_divert(sink0, kA, {3, 2}).acked_in_place, 0u);
    ASSERT_EQ(pending_records(sink0),
              (texts{record_text(3, 2, kA, 2, 0), record_text(3, 2, kA, 2, 0)}));

    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(down0.acknowledge(kA, {3, 2}), NYX_TRUE);
        EXPECT_EQ(up.received_count(), static_cast<size_t>(round - 1));
        EXPECT_EQ(down1.acknowledge(kA, {3, 2}), NYX_TRUE);
        EXPECT_EQ(up.received_count(), static_cast<size_t>(round));
    }
    EXPECT_EQ(received_texts(up), (texts{ack_text(kA, 3, 2, 0), ack_text(kA, 3, 2, 0)}));
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(log.lines().empty());
}

/* ---- Whose peer, read without the port's lock -------------------------------- */

/* The acknowledgement reads its source port's peer without taking that
 * port's lock: with the lock held by this very thread (error-checking, so a
 * relock fails at once instead of hanging), the answer still counts and the
 * hold is still this thread's afterwards. */
TEST_F(DivertReceivers, AnAcknowledgementTakesNoLockOfItsSourcePort)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    down0.answer_diverts(DivertAnswer::Later);
    ASSERT_EQ(h.push_divert(sink0, kA, {8, 1}).acked_in_place, 0u);

    pthread_mutexattr_t checked;
    pthread_mutexattr_init(&checked);
    pthread_mutexattr_settype(&checked, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_destroy(&src0->lock);
    ASSERT_EQ(pthread_mutex_init(&src0->lock, &checked), 0);
    pthread_mutexattr_destroy(&checked);
    ASSERT_EQ(pthread_mutex_lock(&src0->lock), 0);

    EXPECT_EQ(down0.acknowledge(kA, {8, 1}), NYX_TRUE);
    EXPECT_EQ(pthread_mutex_unlock(&src0->lock), 0); /* EPERM had the path taken it */

    pthread_mutex_destroy(&src0->lock);
    pthread_mutex_init(&src0->lock, nullptr);
    EXPECT_EQ(received_texts(up), texts{ack_text(kA, 8, 1, 0)});
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(log.lines().empty());
}

/* ---- A divert handed to a source port --------------------------------------- */

TEST_F(DivertReceivers, AtASourcePortIsRefusedWithNothingListedOrSent)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    down0.answer_diverts(DivertAnswer::Later);
    DivertEvent d(kA, 6, 0, /*acked*/ 7, /*dirty*/ 9);

    EXPECT_EQ(base_port_handle_buf_divert(src0, &d.event), -1);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDivertAtSourcePort, "M_src_0")});
    EXPECT_EQ(d.payload.acked_in_place, 7u);
    EXPECT_EQ(d.payload.buf_dirty, 9u);
    EXPECT_EQ(d.event.identity, kA);
    EXPECT_EQ(h.pending_at(src0), 0);
    EXPECT_TRUE(pending_records(sink0).empty());
    EXPECT_TRUE(up.received().empty());
    EXPECT_TRUE(down0.received().empty());
}

} // namespace

/* ---- The other module event handed to a handler --------------------------------- */

/* An acknowledgement's payload is smaller than a divert's: the divert
 * handler must not read (or write) it as one, nor the acknowledgement
 * handler take a divert for an answer. */
TEST_F(DivertReceivers, HandlersRefuseTheOtherModuleEventWithoutReadingItsPayload)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    down0.answer_diverts(DivertAnswer::Later);
    h.expect_unanswered({6, 0}); /* its answer is refused below */
    ASSERT_EQ(h.push_divert(sink0, kA, {6, 0}).acked_in_place, 0u);
    log.clear();

    AckEvent ack(kA, 6, 0, /*dirty*/ true);
    EXPECT_EQ(base_port_handle_buf_divert(sink0, &ack.event), -1);
    EXPECT_EQ(log.lines(),
              lines{log_text(log_lines::kDivertNotADivert, NYX_MODULE_EVENT_BUF_DIVERT_ACK)});
    EXPECT_EQ(ack.payload.buf_dirty, 1u);
    EXPECT_EQ(down0.received().size(), 1u); /* only the divert pushed above */
    log.clear();

    DivertEvent divert(kA, 6, 0);
    EXPECT_EQ(base_port_handle_buf_divert_ack(src0, &divert.event), -1);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kAckNotAnAck, NYX_MODULE_EVENT_BUF_DIVERT)});
    EXPECT_TRUE(up.received().empty());
    EXPECT_EQ(pending_records(sink0), texts{record_text(6, 0, kA, 1, 0)});
}
