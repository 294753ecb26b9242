/* The events the benchmarks deliver, built the way the host and the
 * neighbouring modules build them, and the host's way of delivering one: a
 * plain call of the port's event function. */
#pragma once

#include "base_port.h"
#include "lean_peer.h"
#include "ppbase_harness/events.h"

namespace orvid_bench {

using ppbase_harness::ack_event;
using ppbase_harness::divert_event;
using ppbase_harness::ordinary_event;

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
