/* Walking the ports linked to a port over all its stream slots, each distinct
 * port once, under the lowest slot that links it. The set of ports already
 * visited is a temporary host list, released before the walk returns. */
#pragma once

#include "base_port.h"
#include "common/host_list.h"
#include "stream/stream_ops.h"

namespace orvid {

/* Calls visit(slot, linked_port) for each distinct linked port, in slot order
 * and then list order. */
template <typename Visit> void for_each_distinct_linked_port(base_port_private *priv, Visit &&visit)
{
    nyx_list *visited = nullptr;
    for (base_port_stream_data &slot : priv->streams) {
        if (slot.stream_info == nullptr)
            continue;
        for_each_list_data(slot.int_link_list, [&](void *data) {
            if (nyx_list_find_custom(visited, data, base_port_match_ptr) != nullptr)
                return;
            visited = nyx_list_append(visited, data, nullptr, nullptr);
            visit(slot, static_cast<nyx_port *>(data));
        });
    }
    nyx_list_free_list(visited);
}

} // namespace orvid
