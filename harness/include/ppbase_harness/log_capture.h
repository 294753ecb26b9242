/** @file
 * The library's log lines, kept for a test to look at: a LogCapture keeps
 * every line while it lives, so that a test can assert exactly which lines
 * were written, in order; a ThreadLines keeps the lines logged on its own
 * thread while it lives (one call's lines, as PeerPort keeps them per
 * answer); and a test program can hold every line off stderr, to show a
 * test's lines only when that test fails (gtest_log_lines.h). An "[ERR]"
 * line is a test's failure unless the test expected it: an ExpectedLines
 * declares the lines a test expects, and a LogCapture takes every line for
 * the test to look at itself, as a test's ThreadLines takes those of its
 * thread; any other "[ERR]" line goes to the handler of
 * unexpected lines (gtest_log_lines.h makes it fail the running test). The
 * harness's deliveries name, on their thread, the event they deliver
 * (Delivering), so that a line can say what caused it. All of this works
 * through liblog's logger hook (__android_log_set_logger), which the
 * harness takes the first time any of it is used, installing its crash
 * report with it (a crash prints the lines held or captured so far); a line
 * that nothing keeps from stderr goes on to liblog's stderr logger as
 * before. Only one LogCapture may be active at a time. */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ppbase_harness {

/** One line the library logged, with what the harness was delivering on the
 * logging thread at the time ("" when nothing). */
struct LoggedLine {
    std::string text;    /**< as LogCapture::lines() gives it */
    std::string context; /**< the innermost Delivering of the thread, or "" */
};

/** Keeps the library's log lines while it lives, and off stderr unless told
 * otherwise; lines() gives them in order. Thread-bound; the lines may come
 * from any thread. */
class LogCapture {
public:
    /** Starts capturing; the crash report's held lines start again here.
     * \param quiet keep the lines off stderr while capturing (otherwise they
     *        also go to liblog's stderr logger) */
    explicit LogCapture(bool quiet = true);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /** The lines captured so far.
     * \return their texts, in order, as written under the tag "orvid-pp" at
     *         error priority; a line under any other tag or priority shows as
     *         "<prio>/<tag>: text", so that a test comparing texts sees it as
     *         wrong */
    std::vector<std::string> lines() const;
    /** The lines captured so far, with their context.
     * \return each line with what the harness was delivering when it was
     *         logged */
    std::vector<LoggedLine> logged() const;
    /** Forgets the lines captured so far. */
    void clear();

private:
    bool quiet_;
};

/** Keeps the lines the library logs on the thread that made it, while it
 * lives: the lines one call caused, whatever other threads log meanwhile.
 * They still go wherever they would go otherwise. Nested ones each keep
 * their own lines, the outer one the inner one's too. A test's ThreadLines
 * takes its lines to check them, so that an "[ERR]" line among them is not
 * unexpected; the harness's own (PeerPort's, for AckAnswer::lines) only
 * copies them. Thread-bound. */
class ThreadLines {
public:
    /** Who checks the lines kept. */
    enum class Owner {
        Test,    /**< the test: its lines are not unexpected */
        Harness, /**< the harness, copying them into its report */
    };

    /** Keeps the lines of this thread until it goes.
     * \param owner who checks them */
    explicit ThreadLines(Owner owner = Owner::Test);
    ~ThreadLines();
    ThreadLines(const ThreadLines &) = delete;
    ThreadLines &operator=(const ThreadLines &) = delete;

    /** The lines kept so far.
     * \return them, as LogCapture::lines() gives them */
    const std::vector<std::string> &lines() const { return lines_; }

private:
    friend void keep_on_this_thread(const std::string &line);
    friend bool taken_by_a_test_on_this_thread();
    const Owner owner_;
    std::vector<std::string> lines_;
    ThreadLines *outer_;
};

/** Names, on its thread and while it lives, the event the harness is
 * delivering ("acknowledgement id=0x101 frame=3 buf=1 to M_src_0"): a line
 * logged meanwhile carries it as its context, and a crash meanwhile prints
 * it. The name is made once, by describe(subject), when it is made, since a
 * crash report cannot make it afterwards. Nested ones: the innermost
 * counts. Thread-bound. */
class Delivering {
public:
    /** Makes the name of what is delivered from subject. */
    using Describe = std::string (*)(const void *subject);

    /** Names what describe(subject) gives until it goes.
     * \param describe makes the name, called once, here
     * \param subject what describe names; read only during this call */
    Delivering(Describe describe, const void *subject);
    ~Delivering();
    Delivering(const Delivering &) = delete;
    Delivering &operator=(const Delivering &) = delete;

    /** What it names.
     * \return the name describe gave */
    const std::string &what() const { return name_; }

private:
    const std::string name_;
    Delivering *outer_;
};

/** Declares, while it lives, the "[ERR]" lines a test expects: each pattern
 * is a function and its line number as the line gives them,
 * "base_port_destroy:805", and matches every line that begins
 * "[ERR] base_port_destroy:805,". A matching line is not unexpected, from
 * any thread. When it goes, a pattern that matched no line goes to the
 * handler of unexpected lines as missing. Thread-bound; the lines may come
 * from any thread. */
class ExpectedLines {
public:
    /** Declares patterns until it goes.
     * \param patterns "function:number" each */
    explicit ExpectedLines(std::vector<std::string> patterns);
    ~ExpectedLines();
    ExpectedLines(const ExpectedLines &) = delete;
    ExpectedLines &operator=(const ExpectedLines &) = delete;

    /** How many lines matched one pattern so far.
     * \param index the pattern's, from 0
     * \return the count; 0 past the last pattern */
    size_t matched(size_t index) const;

private:
    friend bool expected_by_a_test(const std::string &line);
    std::vector<std::string> patterns_;
    std::vector<size_t> matched_;
};

/** What the handler of unexpected lines is told. */
enum class LineProblem {
    Unexpected, /**< an "[ERR]" line no ExpectedLines or LogCapture took */
    Missing,    /**< a pattern of an ExpectedLines that no line matched */
};

/** Told of each problem: its kind, the line (or the missing pattern) and the
 * context the line was logged in. Runs on the thread that logged the line
 * (or that ended the ExpectedLines). */
using LineProblemHandler = void (*)(LineProblem problem, const LoggedLine &line);

/** Sets the handler of unexpected lines. Thread-safe.
 * \param handler the new one; NULL (the default) ignores them
 * \return the one before */
LineProblemHandler set_line_problem_handler(LineProblemHandler handler);

/** Whether a line is an "[ERR]" line.
 * \param line a line's text
 * \return true when it begins "[ERR] " */
bool is_error_line(const std::string &line);

/** From now on every line the library logs is held, off stderr, until taken
 * (a LogCapture that is not quiet still shows its lines). Thread-safe. */
void hold_log_lines();
/** Takes the lines held since the last take, forgetting them (and the
 * crash report's held lines with them). Thread-safe.
 * \return them, in order; none when hold_log_lines was never called */
std::vector<std::string> take_held_lines();

} // namespace ppbase_harness
