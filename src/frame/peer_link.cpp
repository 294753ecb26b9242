/* The peer of a port in the neighbouring module, kept with a link count: a
 * port has at most one peer, the same peer may be linked more than once, and
 * it stays recorded until as many unlinks as links have arrived.
 * Thread-safe: each call takes only its own port's lock, never the peer's, so
 * both ends of a pair may be linked from different threads. The event paths
 * read the peer without that lock, so it is stored atomically. */
#include "frame/peer_link.h"

#include "common/log_lines.h"
#include "common/mutex_lock.h"
#include "common/port_record.h"

nyx_boolean base_port_ext_link_func(void * /*host_arg*/, nyx_port *port, nyx_port *peer)
{
    if (!orvid::has_private(port) || peer == nullptr) {
        BASE_LOG(kExtLinkRefused, static_cast<void *>(port), static_cast<void *>(peer));
        return NYX_FALSE;
    }
    if (peer == port) {
        /* Its outgoing events would come straight back to it. */
        BASE_LOG(kExtLinkOwnPeer, port->name);
        return NYX_FALSE;
    }
    orvid::MutexLock lock(orvid::host_lock(port));
    if (port->peer != nullptr && port->peer != peer) {
        BASE_LOG(kExtLinkOtherPeer);
        return NYX_FALSE;
    }
    if (port->refcount == 0)
        orvid::store_peer(port, peer);
    port->refcount++;
    return NYX_TRUE;
}

void base_port_ext_unlink_func(void * /*host_arg*/, nyx_port *port, nyx_port *peer)
{
    if (!orvid::has_private(port) || peer == nullptr) {
        BASE_LOG(kExtUnlinkRefused, static_cast<void *>(port), static_cast<void *>(peer));
        return;
    }
    orvid::MutexLock lock(orvid::host_lock(port));
    if (port->peer == nullptr) {
        BASE_LOG(kExtUnlinkNoPeer, port->name);
        return;
    }
    if (port->peer != peer) {
        BASE_LOG(kExtUnlinkOtherPeer, port->peer->name, peer->name);
        return;
    }
    port->refcount--;
    if (port->refcount == 0)
        orvid::store_peer(port, nullptr);
}
