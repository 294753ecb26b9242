/* The counting logger behind log_counter.h. */
#include "log_counter.h"

#include <android/log.h>

#include <atomic>

namespace ppdemo {
namespace {

// Puts a counting function in place of liblog's logger: each line raises g_lines, then goes on to
// liblog's stderr logger if g_print is set. Relaxed atomics suffice, since the count and the
// switch order no other data.
std::atomic<uint64_t> g_lines{0};
std::atomic<bool> g_print{true};

void counting_logger(const __android_logger_data *data, const char *message)
{
    g_lines.fetch_add(1, std::memory_order_relaxed);
    if (g_print.load(std::memory_order_relaxed))
        __android_log_stderr_logger(data, message);
}

} // namespace

void start_log_counter(bool print)
{
    g_print.store(print, std::memory_order_relaxed);
    g_lines.store(0, std::memory_order_relaxed);
    __android_log_set_logger(counting_logger);
}

uint64_t logged_lines()
{
    return g_lines.load(std::memory_order_relaxed);
}

} // namespace ppdemo
