/* Countdowns to an injected failure, one per host function that can fail for
 * want of memory. A countdown of k > 0 makes the k-th call from now fail,
 * once; 0 is off. */
#include "failure_injection.h"

#include <atomic>
#include <cstdint>

#include "standin_api.h"

namespace nyxhost {
namespace {

std::atomic<int32_t> g_countdown[k_injection_points];

std::atomic<int32_t> &countdown(injection_point point)
{
    return g_countdown[static_cast<int>(point)];
}

void arm(injection_point point, int32_t k) { countdown(point).store(k > 0 ? k : 0); }

} // namespace

bool injected_failure_due(injection_point point)
{
    std::atomic<int32_t> &left = countdown(point);
    int32_t now = left.load();
    // Concurrent callers each take one step; exactly one of them sees 1 -> 0.
    while (now > 0) {
        if (left.compare_exchange_weak(now, now - 1)) {
            return now == 1;
        }
    }
    return false;
}

} // namespace nyxhost

NYX_STANDIN_API void nyx_host_fail_module_create(int32_t k)
{
    nyxhost::arm(nyxhost::injection_point::module_create, k);
}

NYX_STANDIN_API void nyx_host_fail_port_create(int32_t k)
{
    nyxhost::arm(nyxhost::injection_point::port_create, k);
}

NYX_STANDIN_API void nyx_host_fail_list_append(int32_t k)
{
    nyxhost::arm(nyxhost::injection_point::list_append, k);
}
