/* A test program with one passing and one failing test, both of which make a
 * module (base_module_init logs a line); check_failed_test_lines.cmake runs
 * it and checks that only the failing test's line is shown, after it, and
 * that nothing reaches stderr. */
#include <gtest/gtest.h>

#include "ppbase_harness/gtest_log_lines.h"
#include "ppbase_harness/module_harness.h"

TEST(LogLines, HeldForAPassingTest) { ppbase_harness::ModuleHarness h("passing"); }

TEST(LogLines, ShownForAFailingTest)
{
    ppbase_harness::ModuleHarness h("failing");
    ADD_FAILURE() << "failing on purpose";
}
