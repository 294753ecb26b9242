/* Host ports: creation, tear-down and sending an event to the peer. */
#include <cstdlib>
#include <cstring>

#include "call_counter.h"
#include "failure_injection.h"
#include "list_ops.h"
#include "port_ops.h"
#include "standin_api.h"

namespace nyxhost {
namespace {

// calloc leaves the peer, the parent list and the function slots null, which the null checks
// elsewhere read as not set.
nyx_port *make_port(const char *name, int32_t direction)
{
    auto *port = static_cast<nyx_port *>(std::calloc(1, sizeof(nyx_port)));
    char *name_copy = strdup(name != nullptr ? name : "");
    // The mutex is initialised last, and only once both allocations have succeeded, so the failure
    // path never has a mutex to destroy.
    if (port == nullptr || name_copy == nullptr || pthread_mutex_init(&port->lock, nullptr) != 0) {
        std::free(name_copy);
        std::free(port);
        return nullptr;
    }
    port->name = name_copy;
    port->direction = direction;
    return port;
}

// The lock covers just the read of peer and is free again before the caller runs the peer's
// event_func, which may therefore take it.
nyx_port *peer_of(nyx_port *port)
{
    pthread_mutex_lock(&port->lock);
    nyx_port *peer = port->peer;
    pthread_mutex_unlock(&port->lock);
    return peer;
}

} // namespace

// Nobody may hold or wait for port->lock here, since destroying a mutex in use is undefined. The
// parent list loses its nodes, not the data they point to.
bool port_release(nyx_port *port)
{
    if (port == nullptr) {
        return false;
    }
    list_free_all(port->parent_list);
    pthread_mutex_destroy(&port->lock);
    std::free(const_cast<char *>(port->name));
    std::free(port);
    return true;
}

} // namespace nyxhost

using nyxhost::count_call;

NYX_STANDIN_API nyx_port *nyx_port_create(const char *name, int32_t direction)
{
    // Counted before the injected failure is tested, so a call made to fail still shows in the
    // count.
    count_call(NYX_HOST_CALL_PORT_CREATE);
    if (nyxhost::injected_failure_due(nyxhost::injection_point::port_create)) {
        return nullptr;
    }
    return nyxhost::make_port(name, direction);
}

/* 0, or -1 for NULL. */
NYX_STANDIN_API int32_t nyx_port_destroy(nyx_port *port)
{
    count_call(NYX_HOST_CALL_PORT_DESTROY);
    return nyxhost::port_release(port) ? 0 : -1;
}

/* The peer's lock is not taken: the peer's event_func answers for itself. */
NYX_STANDIN_API nyx_boolean nyx_port_send_event_to_peer(nyx_port *port, nyx_event *event)
{
    count_call(NYX_HOST_CALL_PORT_SEND_EVENT_TO_PEER);
    nyx_port *peer = port != nullptr ? nyxhost::peer_of(port) : nullptr;
    // An unlinked port, or a peer without an event slot, gives the same NYX_FALSE as a peer that
    // refuses the event.
    if (peer == nullptr || peer->event_func == nullptr) {
        return NYX_FALSE;
    }
    return peer->event_func(peer, event);
}
