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

/* Sends event along links from entry on, noting each answer, as the host's
 * traverse would go on, and answers what it would answer. */
inline bool send_along_from(LinksRead links, const LinkEntry *entry, TraverseAnswers &answers,
                            nyx_event *event)
{
    links.visit_from(entry, [event, &answers](nyx_port *port) {
        return answers.note(base_port_fwd_event_to_peer(port, event));
    });
    return answers.succeeded();
}

/* send_along for a table with removals, or no entry: the whole walk, with
 * every answer noted. */
__attribute__((noinline, cold)) inline bool send_along_as_host(LinksRead links, nyx_event *event)
{
    TraverseAnswers answers(traverse_choices());
    return send_along_from(links, links.begin(), answers, event);
}

/* send_along once the send to refused's port answered 0, in a table with
 * no removal whose entries from refused on are left, the sends before it
 * having answered non-zero. */
__attribute__((noinline, cold)) inline bool
refused_along_as_host(LinkTable *table, const LinkEntry *refused, uint32_t left, nyx_event *event)
{
    const uint32_t before = static_cast<uint32_t>(refused - table->entries.get());
    const LinksRead links(table, make_extent(before + left, 0));
    TraverseAnswers answers(traverse_choices());
    answers.note_non_zero(before);
    if (!answers.note(0))
        return answers.succeeded();
    return send_along_from(links, refused + 1, answers, event);
}

/* Sends event to the peer of each port the held links name, in the order
 * the links were made, and answers as the host's nyx_list_traverse with
 * base_port_fwd_event_to_peer would over the slot's list. Sends that all
 * answer non-zero make every host's traverse answer TRUE, so the usual walk
 * (links, none removed) asks nothing of the host's choices until a send
 * answers 0. */
inline bool send_along(const HeldLinks &links, nyx_event *event)
{
    if (__builtin_expect(!links.all_standing_and_some(), 0))
        return send_along_as_host(links.read(), event);
    const LinkEntry *entry = links.begin();
    uint32_t left = links.length();
    do {
        if (__builtin_expect(base_port_fwd_event_to_peer(LinksRead::port_at(entry), event) == 0, 0))
            return refused_along_as_host(links.table(), entry, left, event);
        entry++;
    } while (--left != 0);
    return true;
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
