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

/* The unlink that parts the port from its peer. The partings count is odd
 * while the peer goes: a divert that read it before the peer, and reads it
 * again after a send the host answered FALSE, knows the send may have
 * reached no one when the two readings differ or the first was odd. */
inline void part_peer(nyx_port *port) REQUIRES(host_lock(port))
{
    Atomic<uint32_t> *partings = &internal_of(port)->peer_partings;
    add_fetch(partings, 1u, Order::seq_cst); /* before the peer goes, for every reader */
    store_peer(port, nullptr);
    add_fetch(partings, 1u, Order::release); /* after: a peer read after this finds none */
}

/* The partings so far. Acquire: a reading before the peer's is made before
 * it and before the host reads the peer in the send; a reading after the
 * send sees what the parting the send ran into wrote first. */
inline uint32_t load_peer_partings(const nyx_port *port)
{
    return load(&internal_of(port)->peer_partings, Order::acquire);
}

/* Whether a send out of port that the host answered FALSE may have found it
 * parted: partings_before is the count read before the port's peer. */
inline bool parted_since(const nyx_port *port, uint32_t partings_before)
{
    return (partings_before & 1u) != 0 || load_peer_partings(port) != partings_before;
}

} // namespace orvid
