/* The harness's logger: liblog's logger hook is set, the first time a
 * capture, a thread's lines, a declaration of expected lines or the
 * program's hold is used, to capture_logger, and kept (the crash report is
 * installed with it, and journals the lines held or captured): with none of them
 * active it does what liblog's own stderr logger does, passing each line on
 * to it. liblog has no getter for the logger it had, so the harness never
 * sets another one back. */
#include "ppbase_harness/log_capture.h"

#include <android/log.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "crash_report.h"

namespace ppbase_harness {

void keep_on_this_thread(const std::string &line);
bool taken_by_a_test_on_this_thread();
bool expected_by_a_test(const std::string &line);

namespace {

/* What is active, and the lines kept for it; guarded by g_lock. */
struct LogState {
    bool capturing = false;
    bool capture_quiet = true;
    std::vector<LoggedLine> captured;
    bool holding = false;
    std::vector<std::string> held;
    std::vector<ExpectedLines *> expected;
};

std::mutex g_lock;
std::atomic<LineProblemHandler> g_problem_handler{nullptr};

/* Made on first use: a test program's static initialisers hold lines before
 * this file's own would have run. */
LogState &state()
{
    static LogState lines;
    return lines;
}
thread_local ThreadLines *t_lines = nullptr;
thread_local Delivering *t_delivering = nullptr;

std::string text_of(const __android_logger_data *data, const char *message)
{
    const std::string tag = data->tag != nullptr ? data->tag : "";
    const std::string text = message != nullptr ? message : "";
    if (data->priority == ANDROID_LOG_ERROR && tag == "orvid-pp")
        return text;
    return std::to_string(data->priority) + "/" + tag + ": " + text;
}

void report(LineProblem problem, const LoggedLine &line)
{
    if (const LineProblemHandler handler = g_problem_handler.load())
        handler(problem, line);
}

void capture_logger(const __android_logger_data *data, const char *message)
{
    const LoggedLine line{text_of(data, message), t_delivering ? t_delivering->what() : ""};
    bool taken = false;
    if (t_lines != nullptr) {
        keep_on_this_thread(line.text);
        taken = taken_by_a_test_on_this_thread();
    }
    bool to_stderr;
    bool unexpected;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        if (state().capturing)
            state().captured.push_back(line);
        if (state().holding)
            state().held.push_back(line.text);
        if (state().capturing || state().holding)
            crash_journal_add(line.text);
        to_stderr = state().capturing ? !state().capture_quiet : !state().holding;
        /* Every declaration sees the line, so that each counts its own. */
        const bool expected = expected_by_a_test(line.text);
        unexpected = is_error_line(line.text) && !state().capturing && !expected && !taken;
    }
    if (to_stderr)
        __android_log_stderr_logger(data, message);
    if (unexpected)
        report(LineProblem::Unexpected, line);
}

void take_logger()
{
    static std::once_flag taken;
    std::call_once(taken, [] {
        __android_log_set_logger(capture_logger);
        install_crash_report();
    });
}

/* "[ERR] base_port_destroy:805, ..." matches "base_port_destroy:805". */
bool matches(const std::string &line, const std::string &pattern)
{
    const std::string prefix = "[ERR] " + pattern + ",";
    return line.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

/* Called on the thread whose innermost ThreadLines is t_lines. */
void keep_on_this_thread(const std::string &line)
{
    for (ThreadLines *lines = t_lines; lines != nullptr; lines = lines->outer_)
        lines->lines_.push_back(line);
}

bool taken_by_a_test_on_this_thread()
{
    for (const ThreadLines *lines = t_lines; lines != nullptr; lines = lines->outer_) {
        if (lines->owner_ == ThreadLines::Owner::Test)
            return true;
    }
    return false;
}

/* Called with g_lock held. */
bool expected_by_a_test(const std::string &line)
{
    bool expected = false;
    for (ExpectedLines *declared : state().expected) {
        for (size_t i = 0; i < declared->patterns_.size(); i++) {
            if (matches(line, declared->patterns_[i])) {
                declared->matched_[i]++;
                expected = true;
            }
        }
    }
    return expected;
}

bool is_error_line(const std::string &line) { return line.compare(0, 6, "[ERR] ") == 0; }

LineProblemHandler set_line_problem_handler(LineProblemHandler handler)
{
    take_logger();
    return g_problem_handler.exchange(handler);
}

LogCapture::LogCapture(bool quiet) : quiet_(quiet)
{
    take_logger();
    const std::lock_guard<std::mutex> hold(g_lock);
    state().capturing = true;
    state().capture_quiet = quiet_;
    state().captured.clear();
    crash_journal_clear();
}

LogCapture::~LogCapture()
{
    const std::lock_guard<std::mutex> hold(g_lock);
    state().capturing = false;
    state().captured.clear();
}

std::vector<std::string> LogCapture::lines() const
{
    const std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::string> texts;
    texts.reserve(state().captured.size());
    for (const LoggedLine &line : state().captured)
        texts.push_back(line.text);
    return texts;
}

std::vector<LoggedLine> LogCapture::logged() const
{
    const std::lock_guard<std::mutex> hold(g_lock);
    return state().captured;
}

void LogCapture::clear()
{
    const std::lock_guard<std::mutex> hold(g_lock);
    state().captured.clear();
}

ThreadLines::ThreadLines(Owner owner) : owner_(owner), outer_(t_lines)
{
    take_logger();
    t_lines = this;
}

ThreadLines::~ThreadLines() { t_lines = outer_; }

Delivering::Delivering(Describe describe, const void *subject)
    : name_(describe(subject)), outer_(t_delivering)
{
    t_delivering = this;
    crash_note_delivering(name_.c_str());
}

Delivering::~Delivering()
{
    t_delivering = outer_;
    crash_note_delivering(outer_ != nullptr ? outer_->name_.c_str() : nullptr);
}

ExpectedLines::ExpectedLines(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), matched_(patterns_.size(), 0)
{
    take_logger();
    const std::lock_guard<std::mutex> hold(g_lock);
    state().expected.push_back(this);
}

ExpectedLines::~ExpectedLines()
{
    std::vector<std::string> missing;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        auto &expected = state().expected;
        expected.erase(std::remove(expected.begin(), expected.end(), this), expected.end());
        for (size_t i = 0; i < patterns_.size(); i++) {
            if (matched_[i] == 0)
                missing.push_back(patterns_[i]);
        }
    }
    for (const std::string &pattern : missing)
        report(LineProblem::Missing, {pattern, ""});
}

size_t ExpectedLines::matched(size_t index) const
{
    const std::lock_guard<std::mutex> hold(g_lock);
    return index < matched_.size() ? matched_[index] : 0;
}

void hold_log_lines()
{
    take_logger();
    const std::lock_guard<std::mutex> hold(g_lock);
    state().holding = true;
}

std::vector<std::string> take_held_lines()
{
    const std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::string> lines;
    lines.swap(state().held);
    crash_journal_clear();
    return lines;
}

} // namespace ppbase_harness
