/* The harness's logger: liblog's logger hook is set, the first time a
 * capture, a thread's lines or the program's hold is used, to
 * capture_logger, and kept: with none of them active it does what liblog's
 * own stderr logger does, passing each line on to it. liblog has no getter
 * for the logger it had, so the harness never sets another one back. */
#include "ppbase_harness/log_capture.h"

#include <android/log.h>

#include <mutex>

namespace ppbase_harness {

void keep_on_this_thread(const std::string &line);

namespace {

/* What is active, and the lines kept for it; guarded by g_lock. */
struct LogState {
    bool capturing = false;
    bool capture_quiet = true;
    std::vector<std::string> captured;
    bool holding = false;
    std::vector<std::string> held;
};

std::mutex g_lock;

/* Made on first use: a test program's static initialisers hold lines before
 * this file's own would have run. */
LogState &state()
{
    static LogState lines;
    return lines;
}
thread_local ThreadLines *t_lines = nullptr;

std::string text_of(const __android_logger_data *data, const char *message)
{
    const std::string tag = data->tag != nullptr ? data->tag : "";
    const std::string text = message != nullptr ? message : "";
    if (data->priority == ANDROID_LOG_ERROR && tag == "orvid-pp")
        return text;
    return std::to_string(data->priority) + "/" + tag + ": " + text;
}

void capture_logger(const __android_logger_data *data, const char *message)
{
    const std::string line = text_of(data, message);
    if (t_lines != nullptr)
        keep_on_this_thread(line);
    bool to_stderr;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        if (state().capturing)
            state().captured.push_back(line);
        if (state().holding)
            state().held.push_back(line);
        to_stderr = state().capturing ? !state().capture_quiet : !state().holding;
    }
    if (to_stderr)
        __android_log_stderr_logger(data, message);
}

void take_logger()
{
    static std::once_flag taken;
    std::call_once(taken, [] { __android_log_set_logger(capture_logger); });
}

} // namespace

/* Called on the thread whose innermost ThreadLines is t_lines. */
void keep_on_this_thread(const std::string &line)
{
    for (ThreadLines *lines = t_lines; lines != nullptr; lines = lines->outer_)
        lines->lines_.push_back(line);
}

LogCapture::LogCapture(bool quiet) : quiet_(quiet)
{
    take_logger();
    const std::lock_guard<std::mutex> hold(g_lock);
    state().capturing = true;
    state().capture_quiet = quiet_;
    state().captured.clear();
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
    return state().captured;
}

void LogCapture::clear()
{
    const std::lock_guard<std::mutex> hold(g_lock);
    state().captured.clear();
}

ThreadLines::ThreadLines() : outer_(t_lines)
{
    take_logger();
    t_lines = this;
}

ThreadLines::~ThreadLines() { t_lines = outer_; }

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
    return lines;
}

} // namespace ppbase_harness
