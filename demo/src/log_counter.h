/* Counts the library's log lines: liblog's logger for the run, which hands
 * each line on to liblog's own stderr logger unless the lines are only
 * counted (--count-log). */
#pragma once

#include <cstdint>

namespace ppdemo {

/* Makes the counter liblog's logger; print: also write each line to stderr. */
void start_log_counter(bool print);
/* Lines logged since start_log_counter. */
uint64_t logged_lines();

} // namespace ppdemo
