/* Upstream: the divert call and the hook that receives what comes back. */
#include "upstream.h"

#include "events.h"
#include "ppbase_harness/events.h"

namespace ppdemo {

Upstream::Upstream(ppbase_harness::PeerPort &peer, Ledger &ledger, Output &output)
    : peer_(peer), ledger_(ledger), output_(output)
{
    peer_.on_event([this](ppbase_harness::PeerPort &, nyx_event &event) { on_event(event); });
}

bool Upstream::divert(uint32_t identity, int32_t frame_id, int32_t buf_idx)
{
    nyx_buf_divert payload = ppbase_harness::divert_payload({frame_id, buf_idx});
    nyx_event event = ppbase_harness::divert_event(identity, &payload);

    ledger_.diverted(frame_id, buf_idx, identity);
    output_.trace("upstream diverts frame=%d buf=%d id=0x%x", frame_id, buf_idx, identity);
    const bool accepted = peer_.send(event) == NYX_TRUE;
    if (payload.acked_in_place == 1) {
        ledger_.acked_in_place(frame_id, buf_idx, payload.buf_dirty != 0);
        output_.trace("upstream acked in place frame=%d buf=%d%s", frame_id, buf_idx,
                      payload.buf_dirty != 0 ? ", dirty" : "");
    }
    return accepted && event.identity == identity;
}

void Upstream::on_event(nyx_event &event)
{
    if (event.direction != NYX_EVENT_UPSTREAM) {
        unexpected_received_++;
    } else if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK) &&
               event.module_event_data != nullptr) {
        const auto &ack = *static_cast<const nyx_buf_divert_ack *>(event.module_event_data);
        ledger_.acked_by_event(ack.frame_id, ack.buf_idx, event.identity, ack.buf_dirty != 0);
        output_.trace("upstream acked by event 39 frame=%d buf=%d id=0x%x%s", ack.frame_id,
                      ack.buf_idx, event.identity, ack.buf_dirty != 0 ? ", dirty" : "");
    } else if (is_ordinary(event)) {
        ordinary_received_++;
    } else {
        unexpected_received_++;
    }
}

} // namespace ppdemo
