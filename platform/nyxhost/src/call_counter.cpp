/* Per-function call counters over all threads, kept per thread (see
 * thread_tally.h). A reset records the current sums as the new zero, so that
 * it needs no write to another thread's counts. */
#include "call_counter.h"

#include <atomic>

#include "standin_api.h"

namespace nyxhost {
namespace {

std::atomic<int64_t> g_zero[NYX_HOST_CALL_COUNT];

bool is_call(nyx_host_call call)
{
    const int index = static_cast<int>(call);
    return index >= 0 && index < NYX_HOST_CALL_COUNT;
}

} // namespace

} // namespace nyxhost

NYX_STANDIN_API uint64_t nyx_host_call_count(nyx_host_call call)
{
    if (!nyxhost::is_call(call)) {
        return 0;
    }
    const int64_t since_reset =
        nyxhost::tally_sum(call) - nyxhost::g_zero[call].load(std::memory_order_relaxed);
    return static_cast<uint64_t>(since_reset);
}

NYX_STANDIN_API void nyx_host_reset_call_counts(void)
{
    for (int call = 0; call < NYX_HOST_CALL_COUNT; ++call) {
        nyxhost::g_zero[call].store(nyxhost::tally_sum(call), std::memory_order_relaxed);
    }
}
