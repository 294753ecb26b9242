/** @file
 * The library's lines in a GoogleTest program, as gst-check treats a test's
 * log: held off stderr for the whole program and printed after a test that
 * failed, never after one that passed; and an "[ERR]" line that the test did
 * not expect fails the test, as gst-check fails one on an unexpected
 * critical; so does a buffer the harness delivered and that was never
 * answered (ModuleHarness::check_answers). A test expects a line by declaring it (an ExpectedLines
 * naming its function and number, which also fails the test when the line never comes) or by
 * capturing the lines to check them itself (a LogCapture). Including this header in any source of
 * the test program is all it takes (the project's own tests get it from orvid_add_test). */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/test_failures.h"

namespace ppbase_harness {

/** The GoogleTest listener that prints a failed test's held lines; made by
 * show_log_lines_of_failed_tests. */
class FailedTestLogLines : public ::testing::EmptyTestEventListener {
public:
    /** Forgets the lines logged before the test, outside any test, and
     * names the test for the crash report.
     * \param test the test that starts */
    void OnTestStart(const ::testing::TestInfo &test) override
    {
        take_held_lines();
        name_running_test(std::string(test.test_suite_name()) + "." + test.name());
    }
    /** Prints the test's lines when it failed.
     * \param test the test that ended */
    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        name_running_test("");
        const std::vector<std::string> lines = take_held_lines();
        if (!test.result()->Failed() || lines.empty())
            return;
        std::printf("The library logged %zu lines during %s.%s:\n", lines.size(),
                    test.test_suite_name(), test.name());
        for (const std::string &line : lines)
            std::printf("  %s\n", line.c_str());
        std::fflush(stdout);
    }
};

/** Fails the running test on a line it did not expect, or on an expected
 * line that never came; outside a test it does nothing. Any thread.
 * \param problem which of the two
 * \param line the line (or the pattern that never came) and its context */
inline void fail_test_on_line_problem(LineProblem problem, const LoggedLine &line)
{
    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr)
        return;
    const std::string context =
        line.context.empty() ? std::string() : "\n  while the harness delivered " + line.context;
    if (problem == LineProblem::Unexpected)
        ADD_FAILURE() << "the library logged a line the test did not expect:\n  " << line.text
                      << context
                      << "\n  (declare it with ppbase_harness::ExpectedLines, or capture the "
                         "lines with LogCapture and check them)";
    else
        ADD_FAILURE() << "the test expected a line " << line.text
                      << " (ExpectedLines) that the library never logged";
}

/** Fails the running test on a failure the harness found itself (a buffer
 * delivered and never answered); outside a test it prints it to stderr.
 * Any thread.
 * \param what the failure */
inline void fail_test_on_harness_failure(const std::string &what)
{
    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) {
        std::fprintf(stderr, "ppbase_harness: FAIL: %s\n", what.c_str());
        return;
    }
    ADD_FAILURE() << what;
}

/** Holds the library's lines, fails a test on an unexpected one or on a
 * failure the harness found, and adds the listener, once per program.
 * \return true, for the static initialiser below */
inline bool show_log_lines_of_failed_tests()
{
    static const bool added = [] {
        hold_log_lines();
        set_line_problem_handler(fail_test_on_line_problem);
        set_failure_handler(fail_test_on_harness_failure);
        ::testing::UnitTest::GetInstance()->listeners().Append(new FailedTestLogLines);
        return true;
    }();
    return added;
}

/** Runs show_log_lines_of_failed_tests before main, in every program that
 * includes this header. */
inline const bool kFailedTestLogLines = show_log_lines_of_failed_tests();

} // namespace ppbase_harness
