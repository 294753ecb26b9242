/* Access to a port's private record, whether a port has one, the host's
 * port lock, the reserved-slot count, which reservation reads once before
 * it takes the port's lock and therefore keeps in atomic loads and stores,
 * and the peer, which the event paths read without that lock. */
#pragma once

#include "base_port.h"
#include "common/mutex_lock.h"
#include "common/port_internal.h"

namespace orvid {

/* The host's lock of the port, as the analysis names it. */
inline MutexRef host_lock(nyx_port *port) { return MutexRef(port->lock); }

inline base_port_private *private_of(const nyx_port *port) { return port->port_private; }

/* A port the library can work on: given, and still holding its private
 * record (base_port_destroy gives that back). Told by the record, not by the
 * operation slots, which derived modules may wrap. */
inline bool has_private(const nyx_port *port)
{
    return port != nullptr && port->port_private != nullptr;
}

inline int32_t load_reserved_count(const base_port_private *priv)
{
    return load_field(&priv->reserved_count, Order::relaxed);
}

inline void store_reserved_count(base_port_private *priv, int32_t count)
{
    store_field(&priv->reserved_count, count, Order::relaxed);
}

/* The peer as the event paths read it, without the port's lock: acquire
 * pairs with the link's release, so whoever follows the pointer finds the
 * peer port as the linking thread left it. NULL without one. */
inline nyx_port *load_peer(const nyx_port *port) { return load_field(&port->peer, Order::acquire); }

/* Links and unlinks write the peer under the port's lock, read by others
 * without it. */
inline void store_peer(nyx_port *port, nyx_port *peer) REQUIRES(host_lock(port))
{
    store_field(&port->peer, peer, Order::release);
}

} // namespace orvid
