/* Reading host lists directly: a list is its head node, and each node leads
 * to the next through next[0] while next_count is not 0. The library never
 * writes a node; changes go through the host's list functions. */
#pragma once

#include "nyx_host.h"

#if defined(ORVID_MODEL_CHECK)
#include "model_host_list.h" /* the model host checks every node read */
#endif

namespace orvid {

#if !defined(ORVID_MODEL_CHECK)
/* Every read of a node goes through here. */
inline const nyx_list *read_node(const nyx_list *node) { return node; }
/* A read of a node's data alone, as the walks of a list that links may
 * append to read its last node (whose next entry they leave alone). */
inline void *list_node_data(const nyx_list *node) { return node->data; }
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

/* Calls visit(data) for every element, in list order. */
template <typename Visit> void for_each_list_data(nyx_list *list, Visit &&visit)
{
    for (nyx_list *node = list; node != nullptr; node = list_next(node))
        visit(read_node(node)->data);
}

} // namespace orvid
