/* Reading host lists directly: a list is its head node, and each node leads
 * to the next through next[0] while next_count is not 0. The library never
 * writes a node; changes go through the host's list functions. */
#pragma once

#include "nyx_host.h"

namespace orvid {

inline nyx_list *list_next(const nyx_list *node)
{
    return node->next_count != 0 ? node->next[0] : nullptr;
}

inline void *list_first_data(const nyx_list *list) { return list ? list->data : nullptr; }

/* Calls visit(data) for every element, in list order. */
template <typename Visit> void for_each_list_data(nyx_list *list, Visit &&visit)
{
    for (nyx_list *node = list; node != nullptr; node = list_next(node))
        visit(node->data);
}

} // namespace orvid
