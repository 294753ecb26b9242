/* Output: trace lines and the terminal progress line; see output.h. */
#include "output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "crash_report.h"

namespace ppdemo {

// Formats trace lines and redraws one terminal line for progress, both written to stdout under one
// mutex so that neither breaks into the other. trace() also hands its line to
// remember_trace_line() under that lock, so the kept lines follow the printed order. Progress
// shows only at normal verbosity, without tracing and on a terminal; end_progress() erases it, but
// only if it was drawn.
Output::Output(const Options &options)
    : timeline_(!options.trace_json_file.empty()), trace_(options.trace),
      /* A progress line would interleave with trace lines, and has no place in
       * a file or pipe. */
      show_progress_(options.verbosity == Verbosity::Normal && !options.trace &&
                     isatty(STDOUT_FILENO) != 0)
{
}

void Output::trace(const char *format, ...)
{
    if (!trace_)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (length < 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("%s\n", line);
    remember_trace_line(line, std::strlen(line));
}

void Output::progress(int32_t done, int32_t total)
{
    if (!show_progress_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The last frame skips the 100 ms limit, so the line ends on the full count.
    if (done != total && now - last_progress_ < std::chrono::milliseconds(100))
        return;
    last_progress_ = now;
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("\rframes %d/%d (%d%%)", done, total,
                static_cast<int>(100LL * done / (total > 0 ? total : 1)));
    std::fflush(stdout);
    progress_shown_ = true;
}

void Output::end_progress()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!progress_shown_)
        return;
    std::printf("\r\033[K");
    std::fflush(stdout);
    progress_shown_ = false;
}

} // namespace ppdemo
