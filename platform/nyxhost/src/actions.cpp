/* What the host does to a module's ports that the library does not: linking
 * peers, reserving streams and delivering events, through the ports' slots. */
#include "nyx_host_actions.h"
#include "standin_api.h"

// Drives ports from the host's side by calling the function slots they carry; a missing port or
// slot is answered with NYX_FALSE, or skipped when parting. Joining asks a to link first and b
// second, each slot getting its own port before the peer, and succeeds only when both agree.
// Reserving, releasing and delivering hand the slot's own answer straight back to the caller.
NYX_STANDIN_API nyx_boolean nyx_host_join_ports(nyx_port *a, nyx_port *b)
{
    if (a == nullptr || b == nullptr || a->ext_link_func == nullptr ||
        b->ext_link_func == nullptr) {
        return NYX_FALSE;
    }
    if (!a->ext_link_func(nullptr, a, b)) {
        return NYX_FALSE;
    }
    if (!b->ext_link_func(nullptr, b, a)) {
        // Only a has linked by now, so only a is undone; b refused and gets no unlink call.
        if (a->ext_unlink_func != nullptr) {
            a->ext_unlink_func(nullptr, a, b);
        }
        return NYX_FALSE;
    }
    return NYX_TRUE;
}

NYX_STANDIN_API void nyx_host_part_ports(nyx_port *a, nyx_port *b)
{
    // Each side is tested on its own, so with b null a is still unlinked, and its slot gets that
    // null as the peer.
    if (a != nullptr && a->ext_unlink_func != nullptr) {
        a->ext_unlink_func(nullptr, a, b);
    }
    if (b != nullptr && b->ext_unlink_func != nullptr) {
        b->ext_unlink_func(nullptr, b, a);
    }
}

NYX_STANDIN_API nyx_boolean nyx_host_reserve_stream(nyx_port *port, nyx_port_caps *peer_caps,
                                                    nyx_stream_info *stream_info)
{
    if (port == nullptr || port->check_caps_reserve == nullptr) {
        return NYX_FALSE;
    }
    return port->check_caps_reserve(port, peer_caps, stream_info);
}

NYX_STANDIN_API nyx_boolean nyx_host_release_stream(nyx_port *port, uint32_t identity)
{
    if (port == nullptr || port->check_caps_unreserve == nullptr) {
        return NYX_FALSE;
    }
    return port->check_caps_unreserve(port, identity);
}

NYX_STANDIN_API nyx_boolean nyx_host_deliver_event(nyx_port *port, nyx_event *event)
{
    if (port == nullptr || port->event_func == nullptr) {
        return NYX_FALSE;
    }
    return port->event_func(port, event);
}
