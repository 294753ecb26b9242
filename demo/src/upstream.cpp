/* Upstream: the divert call and the hook that receives what comes back. */
#include "upstream.h"

#include <cstdio>
#include <string>

#include "events.h"
#include "ppbase_harness/events.h"
#include "ppbase_harness/log_capture.h"
#include "trace_json.h"

namespace ppdemo {

// The hook captures this, so the object must stay alive and at the same address for as long as the
// peer can deliver events.
Upstream::Upstream(ppbase_harness::PeerPort &peer, Ledger &ledger, Output &output)
    : peer_(peer), ledger_(ledger), output_(output)
{
    peer_.on_event([this](ppbase_harness::PeerPort &, nyx_event &event) { on_event(event); });
}

// Works in a fixed order: enter the buffer in the ledger, send, then settle what the send left
// behind in the event and payload. A refusal does not return early, so the identity and in-place
// checks run after it too.
bool Upstream::divert(uint32_t identity, int32_t frame_id, int32_t buf_idx)
{
    // The payload lives on this stack frame and is read again after the send, because an in-place
    // answer is found in its acked_in_place and buf_dirty.
    nyx_buf_divert payload = ppbase_harness::divert_payload({frame_id, buf_idx});
    nyx_event event = ppbase_harness::divert_event(identity, &payload);
    const nyx_port *sink = peer_.port()->peer;
    const char *sink_name = sink != nullptr ? sink->name : "no port";

    // Must come before the send: an acknowledgement can reach on_event on another thread, or from
    // inside the send, and the ledger has to know the buffer by then.
    ledger_.diverted(frame_id, buf_idx, identity);
    output_.trace("upstream diverts frame=%d buf=%d id=0x%x", frame_id, buf_idx, identity);
    TraceJson &timeline = output_.timeline();
    // With the timeline off the clock is not read; the zeros go unused, since record_divert runs
    // under the same test and enabled_ is const.
    const int64_t start = timeline.enabled() ? TraceJson::now_ns() : 0;
    bool accepted;
    std::string line;
    {
        // The block keeps this object alive just for the send and for picking the refusal's line,
        // which is copied into line before the block ends.
        const ppbase_harness::ThreadLines lines;
        accepted = peer_.send(event) == NYX_TRUE;
        if (!accepted)
            line = refusing_line(lines.lines());
    }
    const int64_t end = timeline.enabled() ? TraceJson::now_ns() : 0;
    if (!accepted) {
        char what[160];
        std::snprintf(what, sizeof(what), "the divert id=0x%x at %s", identity, sink_name);
        ledger_.divert_refused(frame_id, buf_idx, what, line);
        output_.trace("upstream divert frame=%d buf=%d id=0x%x at %s REFUSED%s%s", frame_id,
                      buf_idx, identity, sink_name, line.empty() ? "" : ": ", line.c_str());
    }
    // The send takes the event by reference, so its identity may come back altered; the by-value
    // argument still holds the one sent.
    if (event.identity != identity) {
        char what[160];
        std::snprintf(what, sizeof(what), "the divert id=0x%x at %s left id=0x%x in the event",
                      identity, sink_name, event.identity);
        ledger_.identity_changed(frame_id, buf_idx, what);
    }
    if (timeline.enabled())
        record_divert(identity, frame_id, buf_idx, sink_name, accepted, payload, start, end);
    // Exactly 1 means answered during the call. With any other value nothing is settled here, and
    // an acknowledgement arriving as an event is settled by on_event.
    if (payload.acked_in_place == 1) {
        ledger_.acked_in_place(frame_id, buf_idx, payload.buf_dirty != 0);
        output_.trace("upstream acked in place frame=%d buf=%d%s", frame_id, buf_idx,
                      payload.buf_dirty != 0 ? ", dirty" : "");
    }
    return accepted;
}

/* The divert's slice, and with an in-place answer the slice of its
 * acknowledgement upstream, which ends the buffer's flow. */
void Upstream::record_divert(uint32_t identity, int32_t frame_id, int32_t buf_idx,
                             const char *sink_name, bool accepted, const nyx_buf_divert &payload,
                             int64_t start, int64_t end)
{
    TraceJson &timeline = output_.timeline();
    char name[96];
    std::snprintf(name, sizeof(name), "divert frame=%d buf=%d id=0x%x", frame_id, buf_idx,
                  identity);
    char args[192];
    std::snprintf(args, sizeof(args),
                  "\"frame\": %d, \"buf\": %d, \"identity\": \"0x%x\", \"port\": \"%s\", "
                  "\"accepted\": %s, \"acked_in_place\": %u",
                  frame_id, buf_idx, identity, sink_name, accepted ? "true" : "false",
                  payload.acked_in_place);
    // Both ends of a flow compute the same id from the key: frame 3, buffer 1 gives 3 * 4 + 1 + 1
    // = 14.
    timeline.slice(name, start, end, args, FlowPoint::Start, buffer_flow_id(frame_id, buf_idx));
    if (payload.acked_in_place != 1)
        return;
    std::snprintf(name, sizeof(name), "acknowledged upstream in place frame=%d buf=%d", frame_id,
                  buf_idx);
    std::snprintf(args, sizeof(args), "\"frame\": %d, \"buf\": %d, \"dirty\": %u", frame_id,
                  buf_idx, payload.buf_dirty);
    // Starts where the divert's slice ended, so the two follow each other on this thread's track.
    timeline.slice(name, end, TraceJson::now_ns(), args, FlowPoint::End,
                   buffer_flow_id(frame_id, buf_idx));
}

// Runs on whichever thread delivers the event, hence the atomic counters. Direction is tested
// first, so even an ordinary event counts as unexpected unless it is marked upstream.
void Upstream::on_event(nyx_event &event)
{
    if (event.direction != NYX_EVENT_UPSTREAM) {
        unexpected_received_++;
    } else if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK) &&
               event.module_event_data != nullptr) {
        // The cast relies on the type and null tests above; an acknowledgement without data falls
        // through to the is_ordinary test instead.
        const auto &ack = *static_cast<const nyx_buf_divert_ack *>(event.module_event_data);
        TraceJson &timeline = output_.timeline();
        const int64_t start = timeline.enabled() ? TraceJson::now_ns() : 0;
        ledger_.acked_by_event(ack.frame_id, ack.buf_idx, event.identity, ack.buf_dirty != 0);
        output_.trace("upstream acked by event 39 frame=%d buf=%d id=0x%x%s", ack.frame_id,
                      ack.buf_idx, event.identity, ack.buf_dirty != 0 ? ", dirty" : "");
        if (timeline.enabled()) {
            char name[96];
            std::snprintf(name, sizeof(name), "acknowledged upstream by event 39 frame=%d buf=%d",
                          ack.frame_id, ack.buf_idx);
            char args[128];
            std::snprintf(args, sizeof(args),
                          "\"frame\": %d, \"buf\": %d, \"identity\": \"0x%x\", \"dirty\": %u",
                          ack.frame_id, ack.buf_idx, event.identity, ack.buf_dirty);
            // When the acknowledgement comes from inside the send, this End is recorded before the
            // divert's Start, which waits for the send to return; the timestamps still place it
            // within the divert's slice.
            timeline.slice(name, start, TraceJson::now_ns(), args, FlowPoint::End,
                           buffer_flow_id(ack.frame_id, ack.buf_idx));
        }
    } else if (is_ordinary(event)) {
        ordinary_received_++;
    } else {
        unexpected_received_++;
    }
}

} // namespace ppdemo
