/* Linked into every test of the project (orvid_add_test), so that each shows
 * the library's lines only when it fails; see gtest_log_lines.h. */
#include "ppbase_harness/gtest_log_lines.h"
