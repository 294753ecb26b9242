/* The host's choices, each one word read on every list call: set by the
 * nyx_host_set_* calls, effective from the next list call on any thread. */
#include "host_choices.h"

#include <atomic>

#include "nyx_host_actions.h"
#include "standin_api.h"

namespace nyxhost {
namespace {

/* Relocation is the default, so that every suite meets the host that gives
 * a reader holding an old node a late read. */
std::atomic<bool> g_relocate{true};
std::atomic<int32_t> g_empty_result{NYX_TRUE};
std::atomic<bool> g_stops_at_zero{true};
std::atomic<int32_t> g_type_found{1};
std::atomic<int32_t> g_type_missing{0};

} // namespace

bool lists_relocate() { return g_relocate.load(std::memory_order_relaxed); }

int32_t traverse_empty_result() { return g_empty_result.load(std::memory_order_relaxed); }

bool traverse_stops_at_zero() { return g_stops_at_zero.load(std::memory_order_relaxed); }

int32_t find_type_answer(bool has_type)
{
    return (has_type ? g_type_found : g_type_missing).load(std::memory_order_relaxed);
}

} // namespace nyxhost

NYX_STANDIN_API void nyx_host_set_list_relocation(nyx_boolean on)
{
    nyxhost::g_relocate.store(on != NYX_FALSE, std::memory_order_relaxed);
}

NYX_STANDIN_API void nyx_host_set_traverse_choices(int32_t empty_result, nyx_boolean stops_at_zero)
{
    nyxhost::g_empty_result.store(empty_result, std::memory_order_relaxed);
    nyxhost::g_stops_at_zero.store(stops_at_zero != NYX_FALSE, std::memory_order_relaxed);
}

NYX_STANDIN_API void nyx_host_set_find_type_answers(int32_t found, int32_t missing)
{
    nyxhost::g_type_found.store(found, std::memory_order_relaxed);
    nyxhost::g_type_missing.store(missing, std::memory_order_relaxed);
}
