/* Consumer: answers written into the divert's payload from the peer's event
 * hook, which runs after the peer has recorded the event. */
#include "consumer.h"

#include <cstdio>
#include <string>

#include "choices.h"
#include "events.h"
#include "trace_json.h"

namespace ppdemo {

Consumer::Consumer(int32_t index, ppbase_harness::PeerPort &peer, const ConsumerSettings &settings,
                   Ledger &ledger, size_t exit, AckSender &acks, EventAccount &events,
                   Output &output)
    : index_(index), peer_(peer), settings_(settings), ledger_(ledger), exit_(exit), acks_(acks),
      events_(events), output_(output)
{
    /* The peer leaves the answer words to the hook, which chooses per buffer. */
    peer_.answer_diverts(ppbase_harness::DivertAnswer::LeaveAlone);
    peer_.on_event([this](ppbase_harness::PeerPort &, nyx_event &event) { on_event(event); });
}

void Consumer::on_event(nyx_event &event)
{
    if (event.direction != NYX_EVENT_DOWNSTREAM)
        events_.unexpected();
    else if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT) &&
             event.module_event_data != nullptr)
        answer_divert(event, *static_cast<nyx_buf_divert *>(event.module_event_data));
    else if (is_ordinary(event))
        events_.down_received();
    else
        events_.unexpected();
}

void Consumer::answer_divert(nyx_event &event, nyx_buf_divert &divert)
{
    const int64_t start = output_.timeline().enabled() ? TraceJson::now_ns() : 0;
    const ConsumerChoice choice = choose(settings_.seed, divert.frame_id, divert.buf_idx, index_,
                                         settings_.deferred_ratio, settings_.dirty_ratio);
    ledger_.delivered(divert.frame_id, divert.buf_idx, exit_, choice.deferred, choice.dirty);
    output_.trace("  consumer %d got frame=%d buf=%d id=0x%x: %s%s", index_, divert.frame_id,
                  divert.buf_idx, event.identity, choice.deferred ? "ack later" : "ack in place",
                  choice.dirty ? ", dirty" : "");
    if (choice.deferred) {
        /* Diverts reach a consumer on the diverting thread, the one thread
         * that may post. */
        divert.acked_in_place = 0;
        acks_.post({this, event.identity, divert.frame_id, divert.buf_idx, choice.dirty});
    } else {
        divert.acked_in_place = 1;
        divert.buf_dirty = choice.dirty ? 1u : 0u;
        if (output_.timeline().enabled()) {
            char name[96];
            std::snprintf(name, sizeof(name), "consumer %d answers in place frame=%d buf=%d",
                          index_, divert.frame_id, divert.buf_idx);
            char args[128];
            std::snprintf(args, sizeof(args),
                          "\"frame\": %d, \"buf\": %d, \"identity\": \"0x%x\", \"dirty\": %s",
                          divert.frame_id, divert.buf_idx, event.identity,
                          choice.dirty ? "true" : "false");
            output_.timeline().slice(name, start, TraceJson::now_ns(), args, FlowPoint::Step,
                                     buffer_flow_id(divert.frame_id, divert.buf_idx));
        }
    }
}

void Consumer::acknowledge(const AckJob &job, int32_t thread)
{
    TraceJson &timeline = output_.timeline();
    if (output_.tracing() || timeline.enabled()) {
        const int32_t worker = settings_.first_worker + thread - 1;
        const std::string sender = thread == 0 ? "main thread" : "worker " + std::to_string(worker);
        if (thread != 0)
            timeline.name_thread(sender.c_str(), worker);
        output_.trace("  consumer %d acks by event 39 frame=%d buf=%d id=0x%x%s (%s)", index_,
                      job.frame_id, job.buf_idx, job.identity, job.dirty ? ", dirty" : "",
                      sender.c_str());
    }
    const int64_t start = timeline.enabled() ? TraceJson::now_ns() : 0;
    const ppbase_harness::AckAnswer answer =
        peer_.send_acknowledgement(job.identity, {job.frame_id, job.buf_idx}, job.dirty);
    const int64_t end = timeline.enabled() ? TraceJson::now_ns() : 0;
    const bool accepted = answer.result == NYX_TRUE;
    ledger_.ack_sent(exit_, accepted);
    std::string line;
    if (!accepted) {
        line = refusing_line(answer.lines);
        char what[160];
        std::snprintf(what, sizeof(what), "consumer %d's acknowledgement id=0x%x at %s", index_,
                      job.identity, answer.port.empty() ? "no port" : answer.port.c_str());
        ledger_.ack_refused(job.frame_id, job.buf_idx, what, line);
        output_.trace("  consumer %d ack frame=%d buf=%d id=0x%x at %s REFUSED%s%s", index_,
                      job.frame_id, job.buf_idx, job.identity, answer.port.c_str(),
                      line.empty() ? "" : ": ", line.c_str());
    }
    if (timeline.enabled()) {
        char name[96];
        std::snprintf(name, sizeof(name), "consumer %d acknowledges frame=%d buf=%d%s", index_,
                      job.frame_id, job.buf_idx, accepted ? "" : " REFUSED");
        std::string args = "\"frame\": " + std::to_string(job.frame_id) +
                           ", \"buf\": " + std::to_string(job.buf_idx) +
                           ", \"accepted\": " + (accepted ? "true" : "false");
        if (!line.empty())
            args += ", \"library_line\": \"" + json_text(line) + "\"";
        timeline.slice(name, start, end, args, FlowPoint::Step,
                       buffer_flow_id(job.frame_id, job.buf_idx));
    }
}

} // namespace ppdemo
