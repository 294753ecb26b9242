/* Internal links between a source port and the sink port of the same module
 * that carries the same stream: mutual list entries in both ports' slots, and
 * the one-sink-per-source rule. Both ports' slot locks are held together
 * while a link is made, so that the two entries appear at once. */
#include <cstring>

#include "common/log_lines.h"
#include "common/port_record.h"
#include "stream/link_table_change.h"
#include "stream/slot_guard.h"
#include "stream/stream_ops.h"

namespace {

int32_t sink_port_compatible(nyx_port *src_port, nyx_port *sink_port)
    REQUIRES(orvid::internal_of(src_port)->links_lock)
{
    for (const base_port_stream_data &slot : src_port->port_private->streams) {
        const nyx_port *linked_sink = slot.stream_info != nullptr && slot.int_link_count != 0
                                          ? orvid::first_link(src_port, &slot)
                                          : nullptr;
        if (linked_sink == nullptr)
            continue;
        if (std::strcmp(linked_sink->name, sink_port->name) != 0)
            return 0;
    }
    return 1;
}

bool lists(nyx_port *owner, const base_port_stream_data *slot, nyx_port *port)
    REQUIRES(orvid::internal_of(owner)->links_lock)
{
    return orvid::lists_link(owner, slot, port);
}

} // namespace

extern "C" int32_t base_port_check_sink_port_compatability(nyx_port *src_port, nyx_port *sink_port)
{
    if (!orvid::has_private(src_port) || !orvid::has_private(sink_port)) {
        BASE_LOG(kCompatibilityRefused, static_cast<void *>(src_port),
                 static_cast<void *>(sink_port));
        return 0; /* incompatible */
    }
    orvid::SlotLock lock(src_port);
    return sink_port_compatible(src_port, sink_port);
}

extern "C" int32_t base_port_int_link(nyx_port *src_port, nyx_port *sink_port, uint32_t identity)
{
    if (!orvid::has_private(src_port) || !orvid::has_private(sink_port)) {
        BASE_LOG(kIntLinkRefused, static_cast<void *>(src_port), static_cast<void *>(sink_port));
        return -1;
    }
    if (src_port->direction != NYX_PORT_SRC || sink_port->direction == NYX_PORT_SRC) {
        /* Events would cross such a link in a direction neither port takes. */
        BASE_LOG(kIntLinkWrongDirections, src_port->name, sink_port->name);
        return -1;
    }
    orvid::PairSlotLock lock(src_port, sink_port);
    if (sink_port_compatible(src_port, sink_port) == 0) {
        BASE_LOG(kIntLinkFailed, src_port->name, sink_port->name, identity);
        return -1;
    }
    base_port_stream_data *src_slot = orvid::find_slot(src_port->port_private, identity);
    base_port_stream_data *sink_slot = orvid::find_slot(sink_port->port_private, identity);
    if (src_slot == nullptr || sink_slot == nullptr) {
        BASE_LOG(kIntLinkNoSlot);
        BASE_LOG(kIntLinkFailed, src_port->name, sink_port->name, identity);
        return -1;
    }
    /* Both ends are built before either is published, so a host out of
     * list nodes, or a port out of tables or memory, leaves the links as
     * they were. */
    orvid::LinkAddition to_sink(src_port, src_slot);
    orvid::LinkAddition to_src(sink_port, sink_slot);
    if ((!lists(src_port, src_slot, sink_port) && !to_sink.build(sink_port)) ||
        (!lists(sink_port, sink_slot, src_port) && !to_src.build(src_port))) {
        BASE_LOG(kIntLinkFailed, src_port->name, sink_port->name, identity);
        return -1;
    }
    to_sink.publish();
    to_src.publish();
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
