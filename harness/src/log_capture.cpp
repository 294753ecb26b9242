/* LogCapture over liblog's logger hook: while a capture lives, every line
 * liblog lets through reaches capture_logger, which keeps it and, unless the
 * capture is quiet, hands it on to liblog's own stderr logger. liblog has no
 * getter for the logger it had, so a capture ends by setting the stderr
 * logger back, the one liblog starts with off the device. */
#include "ppbase_harness/log_capture.h"

#include <android/log.h>

#include <atomic>
#include <mutex>

namespace ppbase_harness {
namespace {

struct Entry {
    int priority;
    std::string tag;
    std::string text;
};

std::mutex g_lock;
std::vector<Entry> g_entries;
std::atomic<bool> g_to_stderr{false};

void capture_logger(const __android_logger_data *data, const char *message)
{
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        g_entries.push_back({data->priority, data->tag != nullptr ? data->tag : "",
                             message != nullptr ? message : ""});
    }
    if (g_to_stderr.load(std::memory_order_relaxed))
        __android_log_stderr_logger(data, message);
}

} // namespace

LogCapture::LogCapture(bool quiet) : quiet_(quiet)
{
    clear();
    g_to_stderr.store(!quiet_, std::memory_order_relaxed);
    __android_log_set_logger(capture_logger);
}

LogCapture::~LogCapture() { __android_log_set_logger(__android_log_stderr_logger); }

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> texts;
    const std::lock_guard<std::mutex> hold(g_lock);
    for (const Entry &entry : g_entries) {
        if (entry.priority == ANDROID_LOG_ERROR && entry.tag == "orvid-pp")
            texts.push_back(entry.text);
        else
            texts.push_back(std::to_string(entry.priority) + "/" + entry.tag + ": " + entry.text);
    }
    return texts;
}

void LogCapture::clear()
{
    const std::lock_guard<std::mutex> hold(g_lock);
    g_entries.clear();
}

} // namespace ppbase_harness
