/* Internal links between a source port and the sink port of the same module
 * that carries the same stream: mutual list entries in both ports' slots, and
 * the one-sink-per-source rule. Both ports' slot locks are held together
 * while a link is made, so that the two entries appear at once. */
#include <cstring>

#include "common/log.h"
#include "stream/link_lists.h"
#include "stream/slot_guard.h"
#include "stream/stream_ops.h"

namespace {

int32_t sink_port_compatible(nyx_port *src_port, nyx_port *sink_port)
    REQUIRES(orvid::internal_of(src_port)->links_lock)
{
    for (const base_port_stream_data &slot : src_port->port_private->streams) {
        if (slot.stream_info == nullptr || slot.int_link_count == 0 ||
            slot.int_link_list == nullptr)
            continue;
        const auto *linked_sink = static_cast<const nyx_port *>(slot.int_link_list->data);
        if (std::strcmp(linked_sink->name, sink_port->name) != 0)
            return 0;
    }
    return 1;
}

/* Adds port to the owner's slot list unless it is listed already. False when
 * the host could not make the new list. */
bool link_once(nyx_port *owner, base_port_stream_data *slot, nyx_port *port)
    REQUIRES(orvid::internal_of(owner)->links_lock)
{
    if (nyx_list_find_custom(slot->int_link_list, port, base_port_match_ptr) != nullptr)
        return true;
    return orvid::add_link(owner, slot, port);
}

} // namespace

extern "C" int32_t base_port_check_sink_port_compatability(nyx_port *src_port,
                                                           nyx_port *sink_port)
{
    orvid::SlotLock lock(src_port);
    return sink_port_compatible(src_port, sink_port);
}

extern "C" int32_t base_port_int_link(nyx_port *src_port, nyx_port *sink_port, uint32_t identity)
{
    if (src_port == nullptr || sink_port == nullptr) {
        BASE_LOG_ERR(69, "failed, src_port=%p, sink_port=%p", static_cast<void *>(src_port),
                     static_cast<void *>(sink_port));
        return -1;
    }
    orvid::PairSlotLock lock(src_port, sink_port);
    if (sink_port_compatible(src_port, sink_port) == 0) {
        BASE_LOG_ERR(121, "failed, src=%s, sink=%s, identity=%x", src_port->name,
                     sink_port->name, identity);
        return -1;
    }
    base_port_stream_data *src_slot = orvid::find_slot(src_port->port_private, identity);
    base_port_stream_data *sink_slot = orvid::find_slot(sink_port->port_private, identity);
    if (src_slot == nullptr || sink_slot == nullptr) {
        BASE_LOG_ERR(94, "failed");
        BASE_LOG_ERR(121, "failed, src=%s, sink=%s, identity=%x", src_port->name,
                     sink_port->name, identity);
        return -1;
    }
    const bool src_listed =
        nyx_list_find_custom(src_slot->int_link_list, sink_port, base_port_match_ptr) != nullptr;
    if (!link_once(src_port, src_slot, sink_port) || !link_once(sink_port, sink_slot, src_port)) {
        /* Out of host list nodes: leave the links as they were. */
        if (!src_listed && nyx_list_find_custom(src_slot->int_link_list, sink_port, base_port_match_ptr))
            orvid::remove_link(src_port, src_slot, sink_port);
        BASE_LOG_ERR(121, "failed, src=%s, sink=%s, identity=%x", src_port->name,
                     sink_port->name, identity);
        return -1;
    }
    src_port->caps.caps_payload = sink_port->caps.caps_payload;
    return 0;
}

/* Called back by the host's traversal: the analysis cannot check across it
 * that no slot lock is held here (reserve holds only the port's lock). */
int32_t base_port_int_link_cb(void *data, void *user_data)
{
    const auto *request = static_cast<const base_port_int_link_request *>(user_data);
    return base_port_int_link(request->src_port, static_cast<nyx_port *>(data),
                              request->identity) >= 0
               ? NYX_TRUE
               : NYX_FALSE;
}
