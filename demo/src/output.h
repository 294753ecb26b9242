/* What the runner prints while it runs: trace lines from any thread (the
 * last kept for a crash report), a progress line on a terminal, and the
 * timeline for --trace-json. Thread-safe: lines are written whole. */
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "options.h"
#include "trace_json.h"

namespace ppdemo {

class Output {
public:
    explicit Output(const Options &options);

    bool tracing() const { return trace_; }
    /* The timeline for --trace-json; off without it. */
    TraceJson &timeline() { return timeline_; }
    /* One trace line, when --trace is on. */
    void trace(const char *format, ...) __attribute__((format(printf, 2, 3)));

    /* Redraws the progress line at most ten times a second. */
    void progress(int32_t done, int32_t total);
    /* Wipes the progress line before the summary. */
    void end_progress();

private:
    std::mutex mutex_;
    TraceJson timeline_;
    const bool trace_;
    const bool show_progress_;
    bool progress_shown_ = false;
    std::chrono::steady_clock::time_point last_progress_{};
};

} // namespace ppdemo
