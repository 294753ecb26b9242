/* The host's choices, set by the nyx_host_set_* calls and effective from the
 * next list or module call on any thread. */
#include "host_choices.h"

#include "nyx_host_actions.h"
#include "standin_api.h"

namespace nyxhost {

/* Relocation is the default, so that every suite meets the host that gives
 * a reader holding an old node a late read. */
host_choices g_choices{{true}, {NYX_TRUE}, {true}, {NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO}, {1}, {0}};

} // namespace nyxhost

using nyxhost::g_choices;

NYX_STANDIN_API void nyx_host_set_list_relocation(nyx_boolean on)
{
    g_choices.relocate.store(on != NYX_FALSE, std::memory_order_relaxed);
}

NYX_STANDIN_API void nyx_host_set_traverse_choices(int32_t empty_result, nyx_boolean stops_at_zero)
{
    g_choices.empty_result.store(empty_result, std::memory_order_relaxed);
    g_choices.stops_at_zero.store(stops_at_zero != NYX_FALSE, std::memory_order_relaxed);
}

NYX_STANDIN_API void nyx_host_set_traverse_rule(nyx_host_traverse_rule rule)
{
    g_choices.traverse_rule.store(rule, std::memory_order_relaxed);
}

NYX_STANDIN_API void nyx_host_set_find_type_answers(int32_t found, int32_t missing)
{
    g_choices.type_found.store(found, std::memory_order_relaxed);
    g_choices.type_missing.store(missing, std::memory_order_relaxed);
}
