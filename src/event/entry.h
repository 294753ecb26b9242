/* The one way into the library for an event at a port: every entry (the
 * event functions' three paths, the exported forward and the two handlers)
 * is a row of this kind, and enter<row> checks its arguments, records the
 * arrival and delivers, so that no entry can skip a check or the arrival. */
#pragma once

#include "base_port.h"
#include "common/port_record.h"
#include "event/arrivals.h"

namespace orvid {

struct EntryRoute {
    int32_t refused; /* the entry's answer when it refuses: -1, or FALSE */
    /* Logs a NULL port or event, or a port without its private record;
     * NULL for a path whose caller checked them already. */
    void (*log_unusable)(nyx_port *port, nyx_event *event);
    /* Further checks of the arguments, each logging its own line when it
     * refuses; NULL when there are none. */
    bool (*accepts)(nyx_port *port, nyx_event *event);
    /* The delivery. */
    int32_t (*deliver)(nyx_port *port, nyx_event *event);
};

template <const EntryRoute &route> inline int32_t enter(nyx_port *port, nyx_event *event)
{
    if (route.log_unusable != nullptr && (!has_private(port) || event == nullptr)) {
        route.log_unusable(port, event);
        return route.refused;
    }
    if (route.accepts != nullptr && !route.accepts(port, event))
        return route.refused;
    return deliver_arrival(port, event, route.refused,
                           [port, event] { return route.deliver(port, event); });
}

} // namespace orvid
