/* A GoogleTest program whose one test crashes on purpose inside a divert
 * the harness delivers, run by check_crash_report.cmake and never
 * registered test by test: the crash must print the signal, the divert and
 * the library's line the harness held, then die as it would have. */
#include <gtest/gtest.h>

#include <cstdint>

#include "ppbase_harness/gtest_log_lines.h"
#include "ppbase_harness/module_harness.h"

namespace {

/* Not a constant, so that the compiler cannot see the write is bad. */
volatile uintptr_t g_bad_address = 16;

TEST(Crash, InsideADivert)
{
    ppbase_harness::ModuleHarness h("crash");
    ASSERT_TRUE(h.reserve(h.sink_port(0), 0x101));
    ASSERT_TRUE(h.reserve(h.src_port(0), 0x101));
    h.downstream(0).on_event([](ppbase_harness::PeerPort &, nyx_event &) {
        *reinterpret_cast<volatile int *>(g_bad_address) = 1;
    });
    h.push_divert(h.sink_port(0), 0x101, {3, 1});
}

} // namespace
