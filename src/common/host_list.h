/* Reading host lists directly, under the lock that guards the list: a list
 * is its head node, and each node leads to the next through next[0] while
 * next_count is not 0. The library never writes a node; changes go through
 * the host's list functions. */
#pragma once

#include "nyx_host.h"

#if defined(ORVID_MODEL_CHECK)
#include "model_host_list.h" /* the model host checks every node read */
#endif

namespace orvid {

#if !defined(ORVID_MODEL_CHECK)
/* Every read of a node goes through here. */
inline const nyx_list *read_node(const nyx_list *node) { return node; }
#endif

inline nyx_list *list_next(const nyx_list *node)
{
    const nyx_list *read = read_node(node);
    return read->next_count != 0 ? read->next[0] : nullptr;
}

inline void *list_first_data(const nyx_list *list)
{
    return list ? read_node(list)->data : nullptr;
}

} // namespace orvid
