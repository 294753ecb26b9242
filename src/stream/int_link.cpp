/* Internal links between a source port and the sink port of the same module
 * that carries the same stream: mutual list entries in both ports' slots, and
 * the one-sink-per-source rule. The caller serialises these with reservation
 * on the source port. */
#include <cstring>

#include "common/log.h"
#include "stream/stream_ops.h"

namespace {

/* Adds port to the slot's link list unless it is listed already. */
void link_once(base_port_stream_data *slot, nyx_port *port)
{
    if (nyx_list_find_custom(slot->int_link_list, port, base_port_match_ptr) != nullptr)
        return;
    slot->int_link_list = nyx_list_append(slot->int_link_list, port, nullptr, nullptr);
    slot->int_link_count++;
}

} // namespace

extern "C" int32_t base_port_check_sink_port_compatability(nyx_port *src_port,
                                                           nyx_port *sink_port)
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

extern "C" int32_t base_port_int_link(nyx_port *src_port, nyx_port *sink_port, uint32_t identity)
{
    if (src_port == nullptr || sink_port == nullptr) {
        BASE_LOG_ERR(69, "failed, src_port=%p, sink_port=%p", static_cast<void *>(src_port),
                     static_cast<void *>(sink_port));
        return -1;
    }
    if (base_port_check_sink_port_compatability(src_port, sink_port) == 0) {
        BASE_LOG_ERR(121, "failed, src=%s, sink=%s, identity=%x", src_port->name,
                     sink_port->name, identity);
        return -1;
    }
    base_port_stream_data *src_slot = base_port_get_stream_data(src_port, identity);
    base_port_stream_data *sink_slot = base_port_get_stream_data(sink_port, identity);
    if (src_slot == nullptr || sink_slot == nullptr) {
        BASE_LOG_ERR(94, "failed");
        BASE_LOG_ERR(121, "failed, src=%s, sink=%s, identity=%x", src_port->name,
                     sink_port->name, identity);
        return -1;
    }
    link_once(src_slot, sink_port);
    link_once(sink_slot, src_port);
    src_port->caps.caps_payload = sink_port->caps.caps_payload;
    return 0;
}

int32_t base_port_int_link_cb(void *data, void *user_data)
{
    const auto *request = static_cast<const base_port_int_link_request *>(user_data);
    return base_port_int_link(request->src_port, static_cast<nyx_port *>(data),
                              request->identity) >= 0
               ? NYX_TRUE
               : NYX_FALSE;
}
