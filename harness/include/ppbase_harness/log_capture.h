/** @file
 * Captures the library's log lines for the lifetime of the object, so that a
 * test can assert exactly which lines were written, in order. The capture is
 * liblog's logger while it lives (__android_log_set_logger); when it ends,
 * liblog's stderr logger is set back. Only one capture may be active at a
 * time. */
#pragma once

#include <string>
#include <vector>

namespace ppbase_harness {

/** The library's log lines while it lives; see the file comment. */
class LogCapture {
public:
    /** quiet: keep the lines off stderr while capturing (otherwise they also
     * go to liblog's stderr logger). */
    explicit LogCapture(bool quiet = true);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /** Texts of the lines written under the tag "orvid-pp" at error priority.
     * A line under any other tag or priority shows as "<prio>/<tag>: text",
     * so that a test comparing texts sees it as wrong. */
    std::vector<std::string> lines() const;
    /** Forgets the lines captured so far. */
    void clear();

private:
    bool quiet_;
};

} // namespace ppbase_harness
