/* Making and releasing a port: the host port, the library's operations in its
 * slots, its zero-filled private record with the pending-ack lock, and
 * the library's own record of the port allocated with it. */
#include <cstdlib>
#include <cstring>
#include <new>

#include "base_port.h"
#include "common/log_lines.h"
#include "common/mutex_lock.h"
#include "common/port_internal.h"
#include "common/port_record.h"
#include "event/event_ops.h"
#include "frame/module_internal.h"
#include "frame/peer_link.h"
#include "stream/stream_ops.h"

namespace {

/* Every operation the host may call on our ports, in one place. */
void install_port_operations(nyx_port *port, int32_t direction)
{
    port->event_func =
        direction == NYX_PORT_SRC ? base_port_src_event_func : base_port_sink_event_func;
    port->ext_link_func = base_port_ext_link_func;
    port->ext_unlink_func = base_port_ext_unlink_func;
    port->check_caps_reserve = base_port_check_caps_reserve;
    port->check_caps_unreserve = base_port_check_caps_unreserve;
}

int32_t peer_links(nyx_port *port)
{
    orvid::MutexLock lock(orvid::host_lock(port));
    return port->refcount;
}

/* Slots still published, whatever the reserved count says after a release
 * that found it wrong. Acquire: the caller's last release of a stream
 * happened before. */
int32_t held_streams(const nyx_port *port)
{
    int32_t held = 0;
    for (const orvid::Atomic<orvid::LinkTable *> &table : orvid::internal_of(port)->slot_table)
        held += orvid::load(&table, orvid::Order::acquire) != nullptr ? 1 : 0;
    return held;
}

} // namespace

extern "C" nyx_port *base_port_create(const char *name, int32_t direction)
{
    if (name == nullptr) {
        BASE_LOG(kPortNoName);
        return nullptr;
    }
    nyx_port *port = nyx_port_create(name, direction);
    if (port == nullptr) {
        BASE_LOG(kPortNoHostPort);
        return nullptr;
    }
    port->direction = direction;
    install_port_operations(port, direction);
    port->caps.caps_kind = BASE_PORT_CAPS_KIND;

    /* The exported record and the library's own, in one zero-filled block. */
    void *block = std::malloc(sizeof(orvid::port_records));
    if (block == nullptr) {
        BASE_LOG(kPortNoMemory);
        nyx_port_destroy(port);
        return nullptr;
    }
    std::memset(block, 0, sizeof(orvid::port_records));
    auto *records = static_cast<orvid::port_records *>(block);
    pthread_mutex_init(&records->exported.pending_lock, nullptr);
    new (&records->internal) orvid::port_internal(records->exported.pending_lock);
    records->internal.links_lock.init();
    port->port_private = &records->exported;
    return port;
}

extern "C" int32_t base_port_destroy(nyx_port *port)
{
    if (port == nullptr) {
        BASE_LOG(kDestroyNoPort);
        return -1;
    }
    base_port_private *priv = port->port_private;
    if (priv == nullptr) {
        BASE_LOG(kDestroyNoPrivate);
        return -1;
    }
    /* Its peer and its slots' links are the ways events still come into
     * it: both must go first. */
    const int32_t links = peer_links(port);
    if (links != 0) {
        BASE_LOG(kDestroyHasPeer, port->name, links);
        return -1;
    }
    const int32_t held = held_streams(port);
    if (held != 0) {
        BASE_LOG(kDestroyHoldsStreams, port->name, held);
        return -1;
    }
    orvid::module_internal *owner = orvid::internal_of(priv)->owner;
    pthread_mutex_destroy(&priv->pending_lock);
    orvid::internal_of(priv)->links_lock.destroy();
    orvid::internal_of(priv)->~port_internal();
    std::free(priv); /* the block that base_port_create allocated */
    /* A second destroy then fails cleanly instead of freeing twice. */
    port->port_private = nullptr;
    if (owner != nullptr) /* release: deinit, reading the count, finds the port gone */
        orvid::sub_fetch(&owner->live_ports, 1, orvid::Order::release);
    return 0;
}

extern "C" int32_t base_port_init_port_data(nyx_port *port)
{
    if (!orvid::has_private(port)) {
        BASE_LOG(kInitPortDataRefused, static_cast<void *>(port));
        return -1;
    }
    for (base_port_stream_data &slot : port->port_private->streams)
        slot.stream_private = nullptr;
    return 0;
}
