/* The harness's own failures, handed to the program's handler; see
 * ppbase_harness/test_failures.h. */
#include "ppbase_harness/test_failures.h"

#include <atomic>
#include <cstdio>

#include "crash_report.h"

namespace ppbase_harness {
namespace {

std::atomic<FailureHandler> g_handler{nullptr};

} // namespace

FailureHandler set_failure_handler(FailureHandler handler) { return g_handler.exchange(handler); }

void report_failure(const std::string &what)
{
    if (const FailureHandler handler = g_handler.load()) {
        handler(what);
        return;
    }
    std::fprintf(stderr, "ppbase_harness: FAIL: %s\n", what.c_str());
}

void name_running_test(const std::string &name) { crash_note_test(name); }

} // namespace ppbase_harness
