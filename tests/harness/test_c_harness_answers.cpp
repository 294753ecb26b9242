/* The C harness's reading of a divert's answer and its end of test: a
 * divert that reached nobody reads "never answered" apart from one owed
 * "later", and ppbase_harness_destroy fails a test that left a delivered
 * buffer unanswered, naming it, unless the test declared it; a declaration
 * that nothing bears out fails too. */
#include <gtest/gtest.h>

#include <string>

#include "ppbase_harness/c_harness.h"
#include "support/named_case.h"

namespace {

constexpr uint32_t kA = 0x101;

struct AnswerCase : NamedCase {
    bool source_linked;          /* else the divert reaches nobody */
    ppbase_harness_answer peer;  /* how src 0's peer answers */
    bool acknowledged;           /* src 0's peer acknowledges afterwards */
    bool declared;               /* the test declares the buffer unanswered */
    const char *printed_answer;  /* ppbase_harness_answer_name of the result */
    int failures;                /* ppbase_harness_destroy's count */
    const char *printed_failure; /* in its report, "" for none */
};

class CHarnessAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CHarnessAnswers, ReadsTheAnswerAndFailsABufferLeftUnanswered)
{
    const AnswerCase &c = GetParam();
    ppbase_test_harness *h = ppbase_harness_create(base_module_init("C"));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ppbase_harness_reserve(h, ppbase_harness_sink_port(h, 0), kA), NYX_TRUE);
    if (c.source_linked) {
        ASSERT_EQ(ppbase_harness_reserve(h, ppbase_harness_src_port(h, 0), kA), NYX_TRUE);
    }
    ppbase_harness_answer_diverts(h, 0, c.peer, 0);
    if (c.declared)
        ppbase_harness_expect_unanswered(h, 3, 1);

    const ppbase_harness_divert_result r = ppbase_harness_divert(h, 0, kA, 3, 1);
    EXPECT_EQ(r.delivered, NYX_TRUE);
    EXPECT_STREQ(ppbase_harness_answer_name(r.answer), c.printed_answer);
    if (c.acknowledged) {
        EXPECT_EQ(ppbase_harness_acknowledge(h, 0, kA, 3, 1, 0), NYX_TRUE);
    }

    ::testing::internal::CaptureStderr();
    const int failures = ppbase_harness_destroy(h);
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures, c.failures) << report;
    if (c.failures == 0) {
        EXPECT_EQ(report, "");
    } else {
        EXPECT_NE(report.find(c.printed_failure), std::string::npos) << report;
    }
}

const char kLaterText[] = "ppbase_harness: FAIL: frame 3 buffer 1, diverted at C_sink_0 under "
                          "id=0x101, was delivered and never answered: it was to be answered "
                          "later (acked_in_place 0), and no acknowledgement of it came upstream";
const char kNeverText[] =
    "ppbase_harness: FAIL: frame 3 buffer 1, diverted at C_sink_0 under id=0x101, was delivered "
    "and never answered: its answer words still hold the harness's mark 0x5a5a5a5a";
const char kDeclaredText[] = "ppbase_harness: FAIL: frame 3 buffer 1 was declared unanswered "
                             "(expect_unanswered), but no delivery of it stayed unanswered";

INSTANTIATE_TEST_SUITE_P(
    , CHarnessAnswers,
    ::testing::Values(AnswerCase{{"in_place"},
                                 true,
                                 PPBASE_HARNESS_IN_PLACE,
                                 false,
                                 false,
                                 "acknowledged in place",
                                 0,
                                 ""},
                      AnswerCase{{"later_and_acknowledged"},
                                 true,
                                 PPBASE_HARNESS_LATER,
                                 true,
                                 false,
                                 "answer later",
                                 0,
                                 ""},
                      AnswerCase{{"later_never_acknowledged"},
                                 true,
                                 PPBASE_HARNESS_LATER,
                                 false,
                                 false,
                                 "answer later",
                                 1,
                                 kLaterText},
                      /* The library lists a record and clears the words before the peer
                       * sees them: a peer that writes nothing owes a later answer. */
                      AnswerCase{{"left_alone_by_the_peer"},
                                 true,
                                 PPBASE_HARNESS_LEAVE_ALONE,
                                 false,
                                 false,
                                 "answer later",
                                 1,
                                 kLaterText},
                      AnswerCase{{"reaching_nobody"},
                                 false,
                                 PPBASE_HARNESS_IN_PLACE,
                                 false,
                                 false,
                                 "never answered",
                                 1,
                                 kNeverText},
                      AnswerCase{{"reaching_nobody_declared"},
                                 false,
                                 PPBASE_HARNESS_IN_PLACE,
                                 false,
                                 true,
                                 "never answered",
                                 0,
                                 ""},
                      AnswerCase{{"later_never_acknowledged_declared"},
                                 true,
                                 PPBASE_HARNESS_LATER,
                                 false,
                                 true,
                                 "answer later",
                                 0,
                                 ""},
                      AnswerCase{{"declared_but_answered"},
                                 true,
                                 PPBASE_HARNESS_LATER,
                                 true,
                                 true,
                                 "answer later",
                                 1,
                                 kDeclaredText}),
    CaseName());

/* A divert the sink port refused was not delivered: nothing is owed for it. */
TEST(CHarnessRefusedDivert, OwesNothing)
{
    ppbase_test_harness *h = ppbase_harness_create(base_module_init("C"));
    ASSERT_NE(h, nullptr);
    ppbase_harness_sink_port(h, 0)->event_func = [](nyx_port *, nyx_event *) -> nyx_boolean {
        return NYX_FALSE;
    };
    const ppbase_harness_divert_result r = ppbase_harness_divert(h, 0, kA, 3, 1);
    EXPECT_EQ(r.delivered, NYX_FALSE);
    EXPECT_EQ(r.answer, PPBASE_HARNESS_NEVER_ANSWERED);
    EXPECT_EQ(r.acked_in_place, PPBASE_HARNESS_UNANSWERED_WORD);
    EXPECT_EQ(ppbase_harness_destroy(h), 0);
}

} // namespace
