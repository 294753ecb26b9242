/* Event operations shared inside the library: the event functions that
 * base_port_create installs by direction, the per-port send callback, and
 * the event paths behind the exported entry points for callers that have
 * already checked the port and the event (the event functions route to them
 * directly). Forwarding is inline: it is the path every plain event takes. */
#pragma once

#include "base_port.h"
#include "common/host_traverse.h"
#include "common/log_lines.h"
#include "stream/held_links.h"

nyx_boolean base_port_src_event_func(nyx_port *port, nyx_event *event);
nyx_boolean base_port_sink_event_func(nyx_port *port, nyx_event *event);

/* Traverse callback: sends the event (user_data) to the peer of the element
 * port and answers what the host answered. Inline: every walk's send. */
inline int32_t base_port_fwd_event_to_peer(void *data, void *user_data)
{
    return nyx_port_send_event_to_peer(static_cast<nyx_port *>(data),
                                       static_cast<nyx_event *>(user_data));
}

namespace orvid {

/* send_along for a host whose traverse goes on past a 0, or answers 0 for
 * an empty list. */
__attribute__((noinline)) inline bool send_along_as(uint32_t choices, const HeldLinks &links,
                                                    nyx_event *event)
{
    TraverseAnswers answers(choices);
    links.each([event, &answers](nyx_port *port) {
        return answers.note(base_port_fwd_event_to_peer(port, event));
    });
    return answers.succeeded();
}

/* Sends event to the peer of each port the held links name, in the order
 * the links were made, and answers as the host's nyx_list_traverse with
 * base_port_fwd_event_to_peer would over the slot's list: empty, stopping
 * or going on at a 0, and answering, as the host was found to. */
inline bool send_along(const HeldLinks &links, nyx_event *event)
{
    const uint32_t choices = traverse_choices();
    if (__builtin_expect(choices == kStopAtFirstZero, 1))
        return links.each(
            [event](nyx_port *port) { return base_port_fwd_event_to_peer(port, event) != 0; });
    return send_along_as(choices, links, event);
}

/* base_port_fwd_event_to_intlinks for an event whose arrival at a port with
 * its record is under way. */
inline int32_t forward_along_links(nyx_port *port, nyx_event *event)
{
    LinkTable *table = pin_slot_of(internal_of(port), event->identity);
    if (table == nullptr) {
        BASE_LOG(kForwardNoSlot);
        return -1;
    }
    const HeldLinks links(table);
    return send_along(links, event) ? 0 : -1;
}

/* The event functions' paths for a divert at a sink port and for its
 * acknowledgement at a source port, after route_event checked the port and
 * the event: each one arrival, in one frame with its handler. */
nyx_boolean divert_at_sink(nyx_port *port, nyx_event *event);
nyx_boolean ack_at_source(nyx_port *port, nyx_event *event);

} // namespace orvid
