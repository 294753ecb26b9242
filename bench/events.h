/* The events the benchmarks deliver, built the way the host and the
 * neighbouring modules build them, and the host's way of delivering one: a
 * plain call of the port's event function. */
#pragma once

#include "base_port.h"
#include "lean_peer.h"

namespace orvid_bench {

/* Any event that is neither a divert nor its acknowledgement. */
constexpr int32_t kOrdinaryEventType = 1;

inline nyx_event ordinary_event(uint32_t identity, int32_t direction)
{
    nyx_event event{};
    event.type = kOrdinaryEventType;
    event.identity = identity;
    event.direction = direction;
    return event;
}

inline nyx_event divert_event(uint32_t identity, nyx_buf_divert *divert)
{
    nyx_event event{};
    event.type = NYX_EVENT_TYPE_MODULE;
    event.identity = identity;
    event.direction = NYX_EVENT_DOWNSTREAM;
    event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT;
    event.module_event_data = divert;
    return event;
}

inline nyx_event ack_event(uint32_t identity, nyx_buf_divert_ack *ack)
{
    nyx_event event{};
    event.type = NYX_EVENT_TYPE_MODULE;
    event.identity = identity;
    event.direction = NYX_EVENT_UPSTREAM;
    event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT_ACK;
    event.module_event_data = ack;
    return event;
}

inline nyx_boolean deliver(nyx_port *port, nyx_event *event)
{
    return port->event_func(port, event);
}

/* Sends the acknowledgement a peer owes back through the module port it is
 * joined to, as the downstream module would. */
inline nyx_boolean send_owed_ack(const OwedAck &owed)
{
    nyx_buf_divert_ack ack{};
    ack.frame_id = owed.frame_id;
    ack.buf_idx = owed.buf_idx;
    nyx_event event = ack_event(owed.identity, &ack);
    return deliver(owed.module_port, &event);
}

} // namespace orvid_bench
