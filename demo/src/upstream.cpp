/* Upstream: the divert of each new buffer and the hook that receives what
 * comes back. */
#include "upstream.h"

#include "events.h"
#include "ppbase_harness/events.h"

namespace ppdemo {

Upstream::Upstream(ppbase_harness::PeerPort &peer, Ledger &ledger, EventAccount &events,
                   Output &output)
    : entry_(peer, ledger, "upstream", output, FlowPoint::Start, FlowPoint::End), events_(events)
{
    peer.on_event([this](ppbase_harness::PeerPort &, nyx_event &event) { on_event(event); });
}

bool Upstream::divert(uint32_t identity, int32_t frame_id, int32_t buf_idx)
{
    nyx_buf_divert payload = ppbase_harness::divert_payload({frame_id, buf_idx});
    nyx_event event = ppbase_harness::divert_event(identity, &payload);
    return entry_.divert(event, payload);
}

void Upstream::on_event(nyx_event &event)
{
    if (event.direction != NYX_EVENT_UPSTREAM)
        events_.unexpected();
    else if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK) &&
             event.module_event_data != nullptr)
        entry_.acknowledged(event,
                            *static_cast<const nyx_buf_divert_ack *>(event.module_event_data));
    else if (is_ordinary(event))
        events_.up_received();
    else
        events_.unexpected();
}

} // namespace ppdemo
