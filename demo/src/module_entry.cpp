/* ModuleEntry: the divert call at a sink port and what comes back out of it;
 * see module_entry.h. */
#include "module_entry.h"

#include <cstdio>
#include <utility>

#include "events.h"
#include "ppbase_harness/log_capture.h"

namespace ppdemo {
namespace {

/* What a line logged during the divert names as the call delivered. */
struct DivertSent {
    uint32_t identity;
    ppbase_harness::BufferKey key;
    const nyx_port *sink;
};

std::string describe_sent(const void *sent)
{
    const auto *d = static_cast<const DivertSent *>(sent);
    return ppbase_harness::describe_divert(d->identity, d->key, d->sink);
}

} // namespace

ModuleEntry::ModuleEntry(ppbase_harness::PeerPort &feeder, Ledger &ledger, std::string label,
                         Output &output, FlowPoint divert_point, FlowPoint ack_point)
    : feeder_(feeder), ledger_(ledger), label_(std::move(label)), output_(output),
      divert_point_(divert_point), ack_point_(ack_point)
{
}

bool ModuleEntry::divert(nyx_event &event, nyx_buf_divert &payload)
{
    const uint32_t identity = event.identity;
    const int32_t frame_id = payload.frame_id;
    const int32_t buf_idx = payload.buf_idx;
    const nyx_port *sink = feeder_.port()->peer;
    const char *sink_name = sink != nullptr ? sink->name : "no port";

    ledger_.diverted(frame_id, buf_idx, identity);
    output_.trace("%s diverts frame=%d buf=%d id=0x%x", label_.c_str(), frame_id, buf_idx,
                  identity);
    TraceJson &timeline = output_.timeline();
    const int64_t start = timeline.enabled() ? TraceJson::now_ns() : 0;
    bool accepted;
    std::string line;
    {
        const DivertSent sent{identity, {frame_id, buf_idx}, sink};
        const ppbase_harness::Delivering note(describe_sent, &sent);
        const ppbase_harness::ThreadLines lines(ppbase_harness::ThreadLines::Owner::Harness);
        accepted = feeder_.send(event) == NYX_TRUE;
        if (!accepted)
            line = refusing_line(lines.lines());
    }
    const int64_t end = timeline.enabled() ? TraceJson::now_ns() : 0;
    if (!accepted) {
        char what[160];
        std::snprintf(what, sizeof(what), "the divert id=0x%x at %s", identity, sink_name);
        ledger_.divert_refused(frame_id, buf_idx, what, line);
        output_.trace("%s divert frame=%d buf=%d id=0x%x at %s REFUSED%s%s", label_.c_str(),
                      frame_id, buf_idx, identity, sink_name, line.empty() ? "" : ": ",
                      line.c_str());
    }
    if (event.identity != identity) {
        char what[160];
        std::snprintf(what, sizeof(what), "the divert id=0x%x at %s left id=0x%x in the event",
                      identity, sink_name, event.identity);
        ledger_.identity_changed(frame_id, buf_idx, what);
    }
    if (timeline.enabled())
        record_divert(identity, sink_name, accepted, payload, start, end);
    if (payload.acked_in_place == 1) {
        ledger_.acked_in_place(frame_id, buf_idx, payload.buf_dirty != 0);
        output_.trace("%s acked in place frame=%d buf=%d%s", label_.c_str(), frame_id, buf_idx,
                      payload.buf_dirty != 0 ? ", dirty" : "");
    }
    return accepted;
}

/* The divert's slice, and with an in-place answer the slice of that
 * acknowledgement, which ends the buffer's flow at the source. */
void ModuleEntry::record_divert(uint32_t identity, const char *sink_name, bool accepted,
                                const nyx_buf_divert &payload, int64_t start, int64_t end)
{
    TraceJson &timeline = output_.timeline();
    const bool at_source = divert_point_ == FlowPoint::Start;
    const std::string prefix = at_source ? "" : label_ + " ";
    const uint64_t flow = buffer_flow_id(payload.frame_id, payload.buf_idx);
    char name[160];
    std::snprintf(name, sizeof(name), "%sdivert frame=%d buf=%d id=0x%x", prefix.c_str(),
                  payload.frame_id, payload.buf_idx, identity);
    char args[192];
    std::snprintf(args, sizeof(args),
                  "\"frame\": %d, \"buf\": %d, \"identity\": \"0x%x\", \"port\": \"%s\", "
                  "\"accepted\": %s, \"acked_in_place\": %u",
                  payload.frame_id, payload.buf_idx, identity, sink_name,
                  accepted ? "true" : "false", payload.acked_in_place);
    timeline.slice(name, start, end, args, divert_point_, flow);
    if (payload.acked_in_place != 1)
        return;
    std::snprintf(name, sizeof(name), "%sacknowledged %sin place frame=%d buf=%d", prefix.c_str(),
                  at_source ? "upstream " : "", payload.frame_id, payload.buf_idx);
    std::snprintf(args, sizeof(args), "\"frame\": %d, \"buf\": %d, \"dirty\": %u", payload.frame_id,
                  payload.buf_idx, payload.buf_dirty);
    timeline.slice(name, end, TraceJson::now_ns(), args, ack_point_, flow);
}

void ModuleEntry::acknowledged(const nyx_event &event, const nyx_buf_divert_ack &ack)
{
    TraceJson &timeline = output_.timeline();
    const int64_t start = timeline.enabled() ? TraceJson::now_ns() : 0;
    ledger_.acked_by_event(ack.frame_id, ack.buf_idx, event.identity, ack.buf_dirty != 0);
    output_.trace("%s acked by event 39 frame=%d buf=%d id=0x%x%s", label_.c_str(), ack.frame_id,
                  ack.buf_idx, event.identity, ack.buf_dirty != 0 ? ", dirty" : "");
    if (!timeline.enabled())
        return;
    const bool at_source = ack_point_ == FlowPoint::End;
    const std::string prefix = at_source ? "" : label_ + " ";
    char name[160];
    std::snprintf(name, sizeof(name), "%sacknowledged %sby event 39 frame=%d buf=%d",
                  prefix.c_str(), at_source ? "upstream " : "", ack.frame_id, ack.buf_idx);
    char args[128];
    std::snprintf(args, sizeof(args),
                  "\"frame\": %d, \"buf\": %d, \"identity\": \"0x%x\", \"dirty\": %u", ack.frame_id,
                  ack.buf_idx, event.identity, ack.buf_dirty);
    timeline.slice(name, start, TraceJson::now_ns(), args, ack_point_,
                   buffer_flow_id(ack.frame_id, ack.buf_idx));
}

} // namespace ppdemo
