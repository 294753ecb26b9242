/* DivertStress; see divert_stress.h. */
#include "divert_stress.h"

#include <cstdio>

#include "drain_lines.h"

namespace stress {

using ppbase_harness::DivertAnswer;
using ppbase_harness::PeerPort;
using ppbase_harness::ReceivedEvent;

namespace {

// Sends diverts through the module, answers them as the downstream peers and judges afterwards
// whether each buffer came to exactly one end. divert() fills in a ledger entry's identity and
// result, and answer(), called for the peers during the send, fills in who received it and how;
// queued answers go through queue_ to consume(). Entries are plain data in a vector that keeps its
// size, so threads may work at once only on different frame ids, and tally() has to wait until
// they are done. Counters shared between frames are atomic.
bool is_divert(const nyx_event &event)
{
    return event.type == NYX_EVENT_TYPE_MODULE &&
           event.module_event_type == NYX_MODULE_EVENT_BUF_DIVERT &&
           event.module_event_data != nullptr;
}

/* The acknowledgements that reached the upstream peer, per frame id. */
struct UpstreamAcks {
    size_t count = 0;
    // This and the dirty flag come from the last event seen for the frame, so they mean something
    // only when count is 1.
    uint32_t identity = 0;
    uint32_t dirty = 0;
};

std::string describe(int32_t frame_id, const char *rule)
{
    // Holds the longest rule tally() builds, 119 characters, with the frame number in front;
    // snprintf would cut anything longer.
    char text[160];
    std::snprintf(text, sizeof(text), "frame %d: %s", frame_id, rule);
    return text;
}

} // namespace

DivertStress::DivertStress(size_t buffers) : harness_("stress"), entries_(buffers)
{
    upstream_ = &harness_.upstream(0);
    for (size_t i = 0; i < kDownstreamPeers; i++) {
        PeerPort &peer = harness_.downstream(i);
        // Keeps the harness from answering by itself, so that answer() alone decides what a peer
        // does.
        peer.answer_diverts(DivertAnswer::LeaveAlone);
        // The callback holds this pointer, so the rig must stay at its address for as long as the
        // peers can receive events.
        peer.on_event([this, i](PeerPort &port, nyx_event &event) { answer(i, port, event); });
        downstream_[i] = &peer;
    }
}

/* Peers 0 and 1 vary their answers over four frames; peer 2 (whose port
 * carries only the churned streams) always answers in place, dirty. */
DivertStress::Plan DivertStress::plan(size_t peer, int32_t frame_id)
{
    if (peer == 2)
        return {How::InPlace, true};
    // The row is frame_id % 4 and the column is the peer. At most one of the two is dirty, the one
    // equal to frame_id % 3. Frame 4 is answered in place by both, with peer 1 dirty; frame 5 is
    // queued by peer 0 and in place by peer 1, both with the flag clear.
    static const How kHow[4][2] = {{How::InPlace, How::InPlace},
                                   {How::Queued, How::InPlace},
                                   {How::Nested, How::Queued},
                                   {How::Queued, How::Nested}};
    return {kHow[frame_id % 4][peer], frame_id % 3 == static_cast<int32_t>(peer)};
}

void DivertStress::answer(size_t peer, PeerPort &port, nyx_event &event)
{
    if (!is_divert(event))
        return;
    auto *divert = static_cast<nyx_buf_divert *>(event.module_event_data);
    // Comes before plan() and the ledger, which both index by frame id. A stray frame gets no
    // answer.
    if (divert->frame_id < 0 || static_cast<size_t>(divert->frame_id) >= entries_.size()) {
        stray_++;
        return;
    }
    Entry &entry = entries_[divert->frame_id];
    // The old value is tested, so the first reception passes; a repeated one is counted as stray
    // but still answered.
    if (entry.received[peer]++ != 0)
        stray_++;
    const Plan planned = plan(peer, divert->frame_id);
    entry.any_dirty = entry.any_dirty || planned.dirty;
    switch (planned.how) {
    case How::InPlace:
        entry.any_in_place = true;
        divert->acked_in_place = 1;
        divert->buf_dirty = planned.dirty ? 1 : 0;
        break;
    // Acknowledges before this callback returns, so while the divert call is still running. No
    // flag is recorded, as tally() has to tell apart only in-place and later answers.
    case How::Nested:
        acknowledge(port, event.identity, divert->frame_id, divert->buf_idx, planned.dirty);
        break;
    case How::Queued:
        entry.any_queued = true;
        // Copies the values instead of keeping the event or its payload, which belong to the
        // sender and may be gone when a consumer thread gets to them.
        queue_.push({&port, event.identity, divert->frame_id, divert->buf_idx, planned.dirty});
        break;
    }
}

void DivertStress::acknowledge(PeerPort &peer, uint32_t identity, int32_t frame_id, int32_t buf_idx,
                               bool dirty)
{
    // A refusal is only counted here; what became of the buffer is judged in tally().
    if (!peer.acknowledge(identity, {frame_id, buf_idx}, dirty))
        refused_acks_++;
}

void DivertStress::divert(int32_t frame_id, int32_t buf_idx, uint32_t identity)
{
    // The frame id is not checked here, so it must be below the buffer count given to the
    // constructor. The identity is stored before the push and the result after it, with the peers'
    // callbacks writing their own fields in between.
    Entry &entry = entries_[frame_id];
    entry.identity = identity;
    entry.result = harness_.push_divert(harness_.sink_port(0), identity, {frame_id, buf_idx});
    pushed_++;
}

void DivertStress::consume()
{
    while (std::optional<QueuedAck> ack = queue_.pop())
        acknowledge(*ack->peer, ack->identity, ack->frame_id, ack->buf_idx, ack->dirty);
}

size_t DivertStress::diverts_received_by(size_t peer) const
{
    size_t received = 0;
    // Adds up receptions, so a buffer received twice counts twice.
    for (const Entry &entry : entries_)
        received += entry.received[peer];
    return received;
}

DivertTally DivertStress::tally(const std::vector<std::string> &log_lines) const
{
    std::vector<UpstreamAcks> acks(entries_.size());
    for (const ReceivedEvent &seen : upstream_->received()) {
        if (seen.module_event_type != NYX_MODULE_EVENT_BUF_DIVERT_ACK || !seen.has_payload)
            continue;
        if (seen.key.frame_id < 0 || static_cast<size_t>(seen.key.frame_id) >= acks.size())
            continue;
        UpstreamAcks &ack = acks[seen.key.frame_id];
        ack.count++;
        ack.identity = seen.identity;
        ack.dirty = seen.buf_dirty;
    }
    std::vector<size_t> drops(entries_.size());
    for (const DrainedBuffer &drained : drained_buffers(log_lines)) {
        if (drained.frame_id >= 0 && static_cast<size_t>(drained.frame_id) < drops.size())
            drops[drained.frame_id]++;
    }

    DivertTally tally;
    for (size_t frame = 0; frame < entries_.size(); frame++) {
        const Entry &entry = entries_[frame];
        const auto id = static_cast<int32_t>(frame);
        const bool in_place = entry.result.acked_in_place == 1;
        const UpstreamAcks &ack = acks[frame];
        const bool reached = entry.received[0] + entry.received[1] + entry.received[2] != 0;
        if (entry.result.delivered != NYX_TRUE)
            tally.faults.push_back(describe(id, "the sink port refused the divert"));
        if (entry.result.identity_after != entry.identity)
            tally.faults.push_back(describe(id, "the event's identity was not restored"));
        if (!reached) {
            /* In place when the divert saw that nobody could hold it; else
             * a send the host was asked to make waits for the drain. Never
             * upstream: nobody answers. */
            tally.reached_no_peer++;
            if (ack.count != 0)
                tally.faults.push_back(
                    describe(id, "acknowledged upstream though it reached no peer"));
            continue;
        }
        tally.acked_in_place += in_place ? 1 : 0;
        tally.acked_by_event += ack.count;
        /* What the call told its caller wins: a buffer every peer answered in
         * place is acknowledged, though a drain during its sends logged it. */
        const size_t dropped = in_place ? 0 : drops[frame];
        tally.dropped += dropped;
        if ((in_place ? 1 : 0) + ack.count + dropped != 1) {
            char rule[120];
            std::snprintf(rule, sizeof(rule),
                          "acknowledged %d in place, %zu by event, dropped %zu times", in_place,
                          ack.count, dropped);
            tally.faults.push_back(describe(id, rule));
            continue;
        }
        if (dropped != 0)
            continue;
        /* Without an in-place answer the last acknowledgement event settles the
         * buffer; without a later one the call does. With both, whichever
         * comes last: a queued acknowledgement may overtake the call. */
        if (in_place && !entry.any_in_place)
            tally.faults.push_back(describe(id, "in place though no peer answered in place"));
        if (!in_place && entry.any_in_place && !entry.any_queued)
            tally.faults.push_back(describe(id, "by event though every peer answered by now"));
        const uint32_t dirty = in_place ? entry.result.buf_dirty : ack.dirty;
        if (dirty != (entry.any_dirty ? 1u : 0u))
            tally.faults.push_back(describe(id, "dirty flag is not the OR of the peers'"));
        if (!in_place && ack.identity != entry.identity)
            tally.faults.push_back(describe(id, "acknowledged upstream under another identity"));
    }
    return tally;
}

} // namespace stress
