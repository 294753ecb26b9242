/* Reserving a stream on a port: the first free slot takes the host's stream
 * record; on a source port the slot is then linked to the module's sink port
 * that holds the same identity, or the reservation is undone.
 * Thread-safe: runs under the port's lock, which the host does not hold. */
#include "base_module.h"
#include "common/host_list.h"
#include "common/log_lines.h"
#include "common/mutex_lock.h"
#include "common/port_record.h"
#include "stream/link_table_change.h"
#include "stream/slot_guard.h"
#include "stream/stream_ops.h"

namespace {

/* The sink port that the source port's linked slots already name, in *sink
 * (NULL when none is linked). -1 when two slots name different sink ports. */
int32_t base_port_get_linked_sink_port(nyx_port *src_port, nyx_port **sink)
    EXCLUDES(orvid::internal_of(src_port)->links_lock)
{
    orvid::SlotLock lock(src_port);
    *sink = nullptr;
    for (const base_port_stream_data &slot : src_port->port_private->streams) {
        if (slot.stream_info == nullptr || slot.int_link_count < 1)
            continue;
        nyx_port *linked = orvid::first_link(src_port, &slot);
        if (linked == nullptr)
            continue;
        if (*sink == nullptr) {
            *sink = linked;
        } else if (*sink != linked) {
            BASE_LOG(kLinkedSinkPortsDiffer);
            return -1;
        }
    }
    return 0;
}

/* Links the source port to the module's sink port that holds identity.
 * 0 linked, -1 failed (links unchanged). */
int32_t base_port_update_int_links(nyx_port *src_port, uint32_t identity)
    REQUIRES(orvid::host_lock(src_port)) EXCLUDES(orvid::internal_of(src_port)->links_lock)
{
    /* A port made outside a module has no owner to find a sink port in. */
    auto *module = static_cast<nyx_module *>(orvid::list_first_data(src_port->parent_list));
    nyx_list *sinks =
        module ? base_module_get_ports_for_identity(module, identity, NYX_PORT_SINK) : nullptr;
    if (sinks == nullptr) {
        BASE_LOG(kUpdateNoSinkPorts);
        return -1;
    }
    nyx_port *linked_sink = nullptr;
    if (base_port_get_linked_sink_port(src_port, &linked_sink) != 0) {
        BASE_LOG(kUpdateLinkedSinkFailed);
        nyx_list_free_list(sinks);
        return -1;
    }
    if (linked_sink != nullptr && linked_sink != sinks->data) {
        nyx_list_free_list(sinks);
        return -1;
    }
    base_port_int_link_request request{src_port, identity};
    const int32_t linked = nyx_list_traverse(sinks, base_port_int_link_cb, &request);
    nyx_list_free_list(sinks);
    return linked != 0 ? 0 : -1;
}

/* Index of the first free slot; -1 when none is free or identity is held.
 * Needs no slot lock: only the port's own reserve and release, under the
 * port's lock, change its stream_info words. */
int first_free_slot(nyx_port *port, uint32_t identity) REQUIRES(orvid::host_lock(port))
{
    const base_port_private *priv = orvid::private_of(port);
    int free_index = -1;
    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
        const nyx_stream_info *held = priv->streams[i].stream_info;
        if (held == nullptr) {
            if (free_index < 0)
                free_index = i;
        } else if (held->identity == identity) {
            return -1;
        }
    }
    return free_index;
}

} // namespace

nyx_boolean base_port_check_caps_reserve(nyx_port *port, nyx_port_caps *peer_caps,
                                         nyx_stream_info *stream_info)
{
    if (!orvid::has_private(port) || stream_info == nullptr) {
        BASE_LOG(kReserveRefused);
        return NYX_FALSE;
    }
    base_port_private *priv = orvid::private_of(port);
    if (orvid::load_reserved_count(priv) == BASE_PORT_MAX_STREAMS)
        return NYX_FALSE;

    orvid::MutexLock lock(orvid::host_lock(port));
    const int index = first_free_slot(port, stream_info->identity);
    if (index < 0)
        return NYX_FALSE;
    base_port_stream_data &slot = priv->streams[index];
    {
        orvid::SlotLock slots(port);
        if (!orvid::publish_slot(port, &slot, stream_info->identity)) {
            BASE_LOG(kReserveNoLinkTable, port->name);
            return NYX_FALSE;
        }
        slot.stream_info = stream_info;
        orvid::store_reserved_count(priv, priv->reserved_count + 1);
        if (port->direction != NYX_PORT_SRC) {
            if (peer_caps != nullptr && stream_info->stream_type != NYX_STREAM_TYPE_NO_CAPS_COPY)
                port->caps.caps_payload = peer_caps->caps_payload;
            return NYX_TRUE;
        }
    }
    if (base_port_update_int_links(port, stream_info->identity) == 0)
        return NYX_TRUE;

    orvid::SlotLock slots(port);
    orvid::unpublish_slot(port, &slot);
    slot.stream_info = nullptr;
    orvid::store_reserved_count(priv, priv->reserved_count - 1);
    return NYX_FALSE;
}
