/* bare_peer; see bare_peer.h. */
#include "bare_peer.h"

namespace stress {
namespace {

nyx_boolean accept_peer(void *, nyx_port *port, nyx_port *peer)
{
    port->peer = peer;
    return NYX_TRUE;
}

void part_peer(void *, nyx_port *port, nyx_port *) { port->peer = nullptr; }

} // namespace

nyx_port *bare_peer(const char *name, nyx_port_event_fn on_event)
{
    nyx_port *peer = nyx_port_create(name, NYX_PORT_SINK);
    peer->event_func = on_event;
    peer->ext_link_func = accept_peer;
    peer->ext_unlink_func = part_peer;
    return peer;
}

} // namespace stress
