/* LogCapture over the Android log stand-in's capture store. */
#include "ppbase_harness/log_capture.h"

#include "android_log_capture.h"

namespace ppbase_harness {

LogCapture::LogCapture(bool quiet) : quiet_(quiet)
{
    android_log_capture_begin();
    if (quiet_)
        android_log_set_stderr(0);
}

LogCapture::~LogCapture()
{
    android_log_capture_end();
    if (quiet_)
        android_log_set_stderr(1);
}

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> texts;
    const size_t count = android_log_capture_count();
    for (size_t i = 0; i < count; i++) {
        android_log_entry entry;
        if (!android_log_capture_get(i, &entry))
            break;
        const std::string tag(entry.tag);
        if (entry.priority == 6 && tag == "orvid-pp")
            texts.emplace_back(entry.text);
        else
            texts.push_back(std::to_string(entry.priority) + "/" + tag + ": " + entry.text);
    }
    return texts;
}

void LogCapture::clear()
{
    android_log_capture_end();
    android_log_capture_begin();
}

} // namespace ppbase_harness
