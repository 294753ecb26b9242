/* The crash report: two line buffers, the one published last readable by
 * the handler while the next is written; see crash_report.h. */
#include "crash_report.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace ppdemo {
namespace {

// The size includes the terminator, so a remembered line keeps at most 511 characters.
constexpr size_t kLineSize = 512;
char g_lines[2][kLineSize];
std::atomic<int> g_published{-1}; /* index of the line the handler reads, -1 for none */

void put(const char *text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

const char *signal_name(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
    }
}

void on_crash(int signal)
{
    char number[16];
    size_t n = sizeof(number);
    number[--n] = '\0';
    // Digits fill the buffer from its end, since printf is not async-signal-safe: 11 writes '1' at
    // index 14, then '1' at 13, and number + 13 is the text. The second condition holds only
    // before the first digit, so 0 would still print as "0".
    for (int value = signal; value > 0 || n == sizeof(number) - 1; value /= 10)
        number[--n] = static_cast<char>('0' + value % 10);
    put("ppbase_pipeline: killed by signal ");
    put(number + n);
    put(" (");
    put(signal_name(signal));
    put(")\n");
    // Acquire pairs with the release store in remember_trace_line, so the text is complete once
    // its index is seen.
    const int published = g_published.load(std::memory_order_acquire);
    if (published >= 0) {
        put("ppbase_pipeline: last trace line: ");
        put(g_lines[published]);
        put("\n");
    } else {
        put("ppbase_pipeline: no trace line yet (--trace prints one per send and answer)\n");
    }
    // The default action has to be back before the raise; otherwise the signal would enter this
    // handler again instead of ending the process.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void install_crash_report()
{
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(signal, on_crash);
}

void remember_trace_line(const char *line, size_t length)
{
    // Picks the buffer the handler is not pointed at: -1 gives 0, 0 gives 1, 1 gives 0. A crash
    // during the copy still finds the previous line whole.
    const int next = g_published.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    const size_t kept = length < kLineSize - 1 ? length : kLineSize - 1;
    std::memcpy(g_lines[next], line, kept);
    g_lines[next][kept] = '\0';
    g_published.store(next, std::memory_order_release);
}

} // namespace ppdemo
