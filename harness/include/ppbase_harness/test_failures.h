/** @file
 * Where the harness sends a failure of the test that it finds itself, such
 * as a buffer delivered and never answered: to the handler a test program
 * sets (gtest_log_lines.h makes it fail the running GoogleTest test), or,
 * with none set, to stderr; and the name of the test running, which the
 * harness's crash report gives. */
#pragma once

#include <string>

namespace ppbase_harness {

/** Told of one failure, described in what; runs on the thread that found it. */
using FailureHandler = void (*)(const std::string &what);

/** Sets the handler of the harness's failures. Thread-safe.
 * \param handler the new handler; NULL (the default) prints each failure to
 *        stderr
 * \return the handler before */
FailureHandler set_failure_handler(FailureHandler handler);

/** Hands one failure to the handler, or prints "ppbase_harness: FAIL: " and
 * what to stderr when none is set. Thread-safe.
 * \param what the failure, in a sentence */
void report_failure(const std::string &what);

/** Names the test now running, for the first line of the crash report
 * ("ppbase_harness: CRASH: signal 11 (SIGSEGV) in Suite.Test");
 * gtest_log_lines.h names each GoogleTest test. Call it between tests, from
 * the thread that runs them.
 * \param name the test's name, cut at 255 characters; "" for none */
void name_running_test(const std::string &name);

} // namespace ppbase_harness
