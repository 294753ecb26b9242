/** @file
 * The library's lines in a GoogleTest program, as gst-check shows a test's
 * log: held off stderr for the whole program and printed after a test that
 * failed, never after one that passed. Including this header in any source
 * of the test program is all it takes (the project's own tests get it from
 * orvid_add_test); a LogCapture inside a test still sees its lines. */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ppbase_harness/log_capture.h"

namespace ppbase_harness {

/** The GoogleTest listener that prints a failed test's held lines; made by
 * show_log_lines_of_failed_tests. */
class FailedTestLogLines : public ::testing::EmptyTestEventListener {
public:
    /** Forgets the lines logged before the test, outside any test. */
    void OnTestStart(const ::testing::TestInfo &) override { take_held_lines(); }
    /** Prints the test's lines when it failed. */
    void OnTestEnd(const ::testing::TestInfo &test) override
    {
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

/** Holds the library's lines and adds the listener, once per program;
 * true, for the static initialiser below. */
inline bool show_log_lines_of_failed_tests()
{
    static const bool added = [] {
        hold_log_lines();
        ::testing::UnitTest::GetInstance()->listeners().Append(new FailedTestLogLines);
        return true;
    }();
    return added;
}

/** Runs show_log_lines_of_failed_tests before main, in every program that
 * includes this header. */
inline const bool kFailedTestLogLines = show_log_lines_of_failed_tests();

} // namespace ppbase_harness
