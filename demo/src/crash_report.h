/* What the runner leaves behind when the process is killed by a fault (a
 * derived module's segfault, an abort): the signal and the last trace line,
 * written with async-signal-safe calls only, after which the signal takes
 * its default course. The trace lines themselves are already out, since
 * the runner's stdout is flushed line by line when it is not a terminal. */
#pragma once

#include <cstddef>

namespace ppdemo {

/* Catches SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Thread-bound: once,
 * at start-up. */
void install_crash_report();

/* Keeps line as the last trace line for the report. Called by one thread at
 * a time (Output's lock); the handler may read it from any thread. */
void remember_trace_line(const char *line, size_t length);

} // namespace ppdemo
