/* The divert stress rig: one module under the harness, an upstream peer at
 * its first sink port and three downstream peers at its first three source
 * ports. The downstream peers answer each diverted buffer by a plan that
 * depends on the peer and the buffer's frame id: in place, by an
 * acknowledgement sent from inside the send, or by one queued for consumer
 * threads to send later. A ledger keeps, per buffer, who received it and how
 * they answered; tally() compares it with what the call answered, with the
 * acknowledgements that reached the upstream peer and with the buffers the
 * drain dropped.
 * divert() and consume() run on any threads; everything else on the test's. */
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ppbase_harness/module_harness.h"
#include "thread_tools.h"

namespace stress {

/* What every diverted buffer came to. */
struct DivertTally {
    size_t reached_no_peer = 0; /* no linked port: nobody owes an answer */
    size_t acked_in_place = 0;
    size_t acked_by_event = 0;       /* one module event 39 at the upstream peer */
    size_t dropped = 0;              /* a drain line names it */
    std::vector<std::string> faults; /* buffers that broke a rule, described */
};

class DivertStress {
public:
    static constexpr size_t kDownstreamPeers = 3;
    /* An event type that no port handles itself: it crosses the module. */
    static constexpr int32_t kOrdinaryEventType = 1;

    /* Room for `buffers` diverted buffers, frame ids 0 .. buffers-1. */
    explicit DivertStress(size_t buffers);

    ppbase_harness::ModuleHarness &harness() { return harness_; }
    nyx_port *sink() const { return harness_.sink_port(0); }
    nyx_port *source(size_t index) const { return harness_.src_port(index); }
    ppbase_harness::PeerPort &upstream() { return *upstream_; }
    ppbase_harness::PeerPort &downstream(size_t index) { return *downstream_[index]; }

    /* Diverts buffer frame_id at the sink port under identity. */
    void divert(int32_t frame_id, int32_t buf_idx, uint32_t identity);
    /* Diverts pushed so far, by all threads. */
    size_t diverts_pushed() const { return pushed_.load(); }
    /* A consumer thread's body: sends the queued acknowledgements until
     * close_queue() and the queue is empty. */
    void consume();
    void close_queue() { queue_.close(); }

    /* Acknowledgements the downstream peers sent that the host refused. */
    size_t refused_acks() const { return refused_acks_.load(); }
    /* Frame ids out of range seen by the peers, or buffers received twice. */
    size_t stray_receptions() const { return stray_.load(); }

    /* Checks every buffer: one that reached no peer is never acknowledged;
     * any other is acknowledged in place, by one event, or dropped, exactly
     * one of them (a drain line for a buffer the call reported acknowledged
     * in place does not count as a drop); in place only if a peer answered in place, and surely so
     * when none answered later, unless dropped; the answer's dirty flag is the OR of the peers' and
     * an acknowledgement event carries the divert's own identity. Call after every thread has
     * finished, with the captured log lines. */
    DivertTally tally(const std::vector<std::string> &log_lines) const;

    /* How many downstream buffers each peer received (index 0..2). */
    size_t diverts_received_by(size_t peer) const;

private:
    enum class How { InPlace, Nested, Queued };
    struct Plan {
        How how;
        bool dirty;
    };
    struct Entry {
        uint32_t identity = 0;
        uint8_t received[kDownstreamPeers] = {};
        bool any_in_place = false;
        bool any_queued = false;
        bool any_dirty = false;
        ppbase_harness::DivertResult result;
    };
    struct QueuedAck {
        ppbase_harness::PeerPort *peer;
        uint32_t identity;
        int32_t frame_id;
        int32_t buf_idx;
        bool dirty;
    };

    static Plan plan(size_t peer, int32_t frame_id);
    void answer(size_t peer, ppbase_harness::PeerPort &port, nyx_event &event);
    void acknowledge(ppbase_harness::PeerPort &peer, uint32_t identity, int32_t frame_id,
                     int32_t buf_idx, bool dirty);

    ppbase_harness::ModuleHarness harness_;
    ppbase_harness::PeerPort *upstream_;
    ppbase_harness::PeerPort *downstream_[kDownstreamPeers];
    std::vector<Entry> entries_;
    WorkQueue<QueuedAck> queue_;
    std::atomic<size_t> pushed_{0};
    std::atomic<size_t> refused_acks_{0};
    std::atomic<size_t> stray_{0};
};

} // namespace stress
