/** @file
 * The library's log lines, kept for a test to look at: a LogCapture keeps
 * every line while it lives, so that a test can assert exactly which lines
 * were written, in order; a ThreadLines keeps the lines logged on its own
 * thread while it lives (one call's lines, as PeerPort keeps them per
 * answer); and a test program can hold every line off stderr, to show a
 * test's lines only when that test fails (gtest_log_lines.h). All of them
 * work through liblog's logger hook (__android_log_set_logger), which the
 * harness takes the first time one is used; a line that nothing keeps from
 * stderr goes on to liblog's stderr logger as before. Only one LogCapture
 * may be active at a time. */
#pragma once

#include <string>
#include <vector>

namespace ppbase_harness {

/** Keeps the library's log lines while it lives, and off stderr unless told
 * otherwise; lines() gives them in order. Thread-bound; the lines may come
 * from any thread. */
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

/** Keeps the lines the library logs on the thread that made it, while it
 * lives: the lines one call caused, whatever other threads log meanwhile.
 * They still go wherever they would go otherwise. Nested ones each keep
 * their own lines, the outer one the inner one's too. Thread-bound. */
class ThreadLines {
public:
    ThreadLines();
    ~ThreadLines();
    ThreadLines(const ThreadLines &) = delete;
    ThreadLines &operator=(const ThreadLines &) = delete;

    /** The lines so far, as LogCapture::lines() gives them. */
    const std::vector<std::string> &lines() const { return lines_; }

private:
    friend void keep_on_this_thread(const std::string &line);
    std::vector<std::string> lines_;
    ThreadLines *outer_;
};

/** From now on every line the library logs is held, off stderr, until taken
 * (a LogCapture that is not quiet still shows its lines). Thread-safe. */
void hold_log_lines();
/** The lines held since the last take, in order, and forgets them; nothing
 * when hold_log_lines was never called. Thread-safe. */
std::vector<std::string> take_held_lines();

} // namespace ppbase_harness
