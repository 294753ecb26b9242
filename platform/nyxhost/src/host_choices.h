/* The choices the host's contract leaves to the host, as the stand-in
 * currently makes them: whether changes relocate list nodes, what
 * nyx_list_traverse answers for an empty list, whether it goes on past a
 * callback's 0 and which 0 answers make its own, and what
 * nyx_module_find_type answers. Read inline on every list call, so a host
 * that keeps the defaults costs a load per call. */
#ifndef NYXHOST_HOST_CHOICES_H
#define NYXHOST_HOST_CHOICES_H

#include <atomic>
#include <cstdint>

#include "nyx_host_actions.h"

namespace nyxhost {

struct host_choices {
    std::atomic<bool> relocate;
    std::atomic<int32_t> empty_result;
    std::atomic<bool> stops_at_zero;
    std::atomic<nyx_host_traverse_rule> traverse_rule;
    std::atomic<int32_t> type_found;
    std::atomic<int32_t> type_missing;
};

extern host_choices g_choices;

inline bool lists_relocate() { return g_choices.relocate.load(std::memory_order_relaxed); }

inline int32_t traverse_empty_result()
{
    return g_choices.empty_result.load(std::memory_order_relaxed);
}

inline bool traverse_stops_at_zero()
{
    return g_choices.stops_at_zero.load(std::memory_order_relaxed);
}

inline nyx_host_traverse_rule traverse_rule()
{
    return g_choices.traverse_rule.load(std::memory_order_relaxed);
}

/* nyx_module_find_type's answer for an identity with a type, or without. */
inline int32_t find_type_answer(bool has_type)
{
    return (has_type ? g_choices.type_found : g_choices.type_missing)
        .load(std::memory_order_relaxed);
}

} // namespace nyxhost

#endif
