/* Per-function call counters, shared by all threads. */
#include "call_counter.h"

#include <atomic>

#include "standin_api.h"

namespace nyxhost {
namespace {

std::atomic<uint64_t> g_calls[NYX_HOST_CALL_COUNT];

bool is_call(nyx_host_call call) {
    const int index = static_cast<int>(call);
    return index >= 0 && index < NYX_HOST_CALL_COUNT;
}

}  // namespace

void count_call(nyx_host_call call) {
    g_calls[call].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace nyxhost

NYX_STANDIN_API uint64_t nyx_host_call_count(nyx_host_call call) {
    return nyxhost::is_call(call) ? nyxhost::g_calls[call].load(std::memory_order_relaxed) : 0;
}

NYX_STANDIN_API void nyx_host_reset_call_counts(void) {
    for (auto &calls : nyxhost::g_calls) {
        calls.store(0, std::memory_order_relaxed);
    }
}
