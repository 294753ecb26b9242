/* Consumer: answers written into the divert's payload from the peer's event
 * hook, which runs after the peer has recorded the event. */
#include "consumer.h"

#include <string>

#include "choices.h"
#include "events.h"

namespace ppdemo {

Consumer::Consumer(int32_t index, ppbase_harness::PeerPort &peer, const Options &options,
                   Ledger &ledger, AckSender &acks, Output &output)
    : index_(index), peer_(peer), options_(options), ledger_(ledger), acks_(acks), output_(output)
{
    /* The peer leaves the answer words to the hook, which chooses per buffer. */
    peer_.answer_diverts(ppbase_harness::DivertAnswer::LeaveAlone);
    peer_.on_event([this](ppbase_harness::PeerPort &, nyx_event &event) { on_event(event); });
}

void Consumer::on_event(nyx_event &event)
{
    if (event.direction != NYX_EVENT_DOWNSTREAM) {
        unexpected_received_++;
    } else if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT) &&
               event.module_event_data != nullptr) {
        answer_divert(event, *static_cast<nyx_buf_divert *>(event.module_event_data));
    } else if (is_ordinary(event)) {
        ordinary_received_++;
    } else {
        unexpected_received_++;
    }
}

void Consumer::answer_divert(nyx_event &event, nyx_buf_divert &divert)
{
    const ConsumerChoice choice = choose(options_.seed, divert.frame_id, divert.buf_idx, index_,
                                         options_.deferred_ratio, options_.dirty_ratio);
    ledger_.delivered(divert.frame_id, divert.buf_idx, choice.deferred, choice.dirty);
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
    }
}

void Consumer::acknowledge(const AckJob &job, int32_t thread)
{
    if (output_.tracing()) {
        const std::string sender = thread == 0 ? "main thread" : "worker " + std::to_string(thread);
        output_.trace("  consumer %d acks by event 39 frame=%d buf=%d id=0x%x%s (%s)", index_,
                      job.frame_id, job.buf_idx, job.identity, job.dirty ? ", dirty" : "",
                      sender.c_str());
    }
    const bool accepted =
        peer_.acknowledge(job.identity, {job.frame_id, job.buf_idx}, job.dirty) == NYX_TRUE;
    ledger_.ack_sent(accepted);
    if (!accepted)
        output_.trace("  consumer %d ack frame=%d buf=%d REFUSED", index_, job.frame_id,
                      job.buf_idx);
}

} // namespace ppdemo
