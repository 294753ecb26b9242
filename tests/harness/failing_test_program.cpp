/* A test program whose tests pass or fail on purpose, run by a script and
 * never registered test by test: check_failed_test_lines.cmake checks that
 * only a failing test's lines are shown, after it, that nothing reaches
 * stderr, and that an "[ERR]" line fails the test that did not expect it
 * (naming the event the harness delivered), while a declared one passes and
 * a declared one that never comes fails; and that a buffer delivered and
 * never answered fails the test at the harness's end, unless declared.
 * base_module_init logs an "[INFO]" line, base_port_destroy(NULL) the
 * "[ERR]" line 795. */
#include <gtest/gtest.h>

#include "base_port.h"
#include "ppbase_harness/gtest_log_lines.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"

TEST(LogLines, HeldForAPassingTest) { ppbase_harness::ModuleHarness h("passing"); }

TEST(LogLines, ShownForAFailingTest)
{
    ppbase_harness::ModuleHarness h("failing");
    ADD_FAILURE() << "failing on purpose";
}

TEST(LogLines, UndeclaredErrorLineFails) { base_port_destroy(nullptr); }

TEST(LogLines, DeclaredErrorLinePasses)
{
    const ppbase_harness::ExpectedLines expected({"base_port_destroy:795"});
    base_port_destroy(nullptr);
}

TEST(LogLines, CapturedErrorLinePasses)
{
    const ppbase_harness::LogCapture log;
    base_port_destroy(nullptr);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(LogLines, TakenWithThreadLinesPasses)
{
    const ppbase_harness::ThreadLines lines;
    base_port_destroy(nullptr);
    EXPECT_EQ(lines.lines().size(), 1u);
}

TEST(LogLines, DeclaredLineThatNeverComesFails)
{
    const ppbase_harness::ExpectedLines expected({"base_port_destroy:795"});
}

/* An acknowledgement under an identity the source port does not hold is
 * refused with a line that names neither buffer nor port. */
TEST(LogLines, UndeclaredRefusalNamesTheEventDelivered)
{
    ppbase_harness::ModuleHarness h("ctx");
    ASSERT_TRUE(h.reserve(h.sink_port(0), 0x101));
    ASSERT_TRUE(h.reserve(h.src_port(0), 0x101));
    h.downstream(0).acknowledge(0x202, {3, 1});
}

/* src 0's peer owes the buffer a later answer and never gives it. */
void divert_owed_later(ppbase_harness::ModuleHarness &h)
{
    ASSERT_TRUE(h.reserve(h.sink_port(0), 0x101));
    ASSERT_TRUE(h.reserve(h.src_port(0), 0x101));
    h.downstream(0).answer_diverts(ppbase_harness::DivertAnswer::Later);
    EXPECT_EQ(h.push_divert(h.sink_port(0), 0x101, {3, 1}).answer,
              ppbase_harness::UpstreamAnswer::Later);
}

TEST(Answers, BufferNeverAnsweredFails)
{
    ppbase_harness::ModuleHarness h("owed");
    divert_owed_later(h);
}

TEST(Answers, BufferDeclaredUnansweredPasses)
{
    ppbase_harness::ModuleHarness h("declared");
    h.expect_unanswered({3, 1});
    divert_owed_later(h);
}
