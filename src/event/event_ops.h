/* Event operations shared inside the library: the event functions that
 * base_port_create installs by direction, the per-port send callback, and
 * the event paths behind the exported entry points for callers that have
 * already checked the port and the event (the event functions route to them
 * directly). Forwarding is inline: it is the path every plain event takes. */
#pragma once

#include "base_port.h"
#include "common/log_lines.h"
#include "stream/link_lists.h"

nyx_boolean base_port_src_event_func(nyx_port *port, nyx_event *event);
nyx_boolean base_port_sink_event_func(nyx_port *port, nyx_event *event);

/* Traverse callback: sends the event (user_data) to the peer of the element
 * port and answers what the host answered. */
int32_t base_port_fwd_event_to_peer(void *data, void *user_data);

namespace orvid {

/* Sends event to the peer of each port the list links, in list order, as
 * the host's traverse would with base_port_fwd_event_to_peer: it stops at
 * the first send that answers 0 and then answers false. The library walks
 * the list itself, for a walk must stop at the length it read and pass over
 * the marked nodes. */
inline bool send_along(const LinkListWalk &links, nyx_event *event)
{
    return links.each(
        [event](nyx_port *port) { return nyx_port_send_event_to_peer(port, event) != 0; });
}

/* base_port_fwd_event_to_intlinks for an event whose arrival at a port with
 * its record is walking the port's slots. */
inline int32_t forward_along_links(const SlotsWalk &walk, nyx_event *event)
{
    const LinkListWalk links(walk, event->identity);
    if (!links.found()) {
        BASE_LOG(kForwardNoSlot);
        return -1;
    }
    return send_along(links, event) ? 0 : -1;
}

/* The event functions' paths for a divert at a sink port and for its
 * acknowledgement at a source port, after route_event checked the port and
 * the event: each one arrival, in one frame with its handler. */
nyx_boolean divert_at_sink(nyx_port *port, nyx_event *event);
nyx_boolean ack_at_source(nyx_port *port, nyx_event *event);

} // namespace orvid
