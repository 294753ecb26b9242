/* Access to a port's private record and to the host's port lock, and the
 * reserved-slot count, which reservation reads once before it takes the
 * port's lock and therefore keeps in atomic loads and stores. */
#pragma once

#include "base_port.h"
#include "common/mutex_lock.h"

namespace orvid {

/* The host's lock of the port, as the analysis names it. */
inline MutexRef host_lock(nyx_port *port) { return MutexRef(port->lock); }

inline base_port_private *private_of(const nyx_port *port) { return port->port_private; }

inline int32_t load_reserved_count(const base_port_private *priv)
{
    return __atomic_load_n(&priv->reserved_count, __ATOMIC_RELAXED);
}

inline void store_reserved_count(base_port_private *priv, int32_t count)
{
    __atomic_store_n(&priv->reserved_count, count, __ATOMIC_RELAXED);
}

} // namespace orvid
