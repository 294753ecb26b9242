/* A downstream consumer: the peer of one of a module's source ports. It
 * answers each diverted buffer as the seed chooses (in place, or later by
 * event 39 through the AckSender of its sinks element, clean or dirty),
 * settles it in the module's ledger as the peer of that source port (its
 * exit), and counts the ordinary events that reach it.
 * Thread-safe: events may reach it on any thread. */
#pragma once

#include <cstdint>

#include "ack_sender.h"
#include "event_account.h"
#include "ledger.h"
#include "output.h"
#include "ppbase_harness/peer_port.h"

namespace ppdemo {

/* How the consumers of one sinks element answer. */
struct ConsumerSettings {
    uint64_t seed = 1;
    double deferred_ratio = 0.5;
    double dirty_ratio = 0.25;
    int32_t first_worker = 1; /* the number its sender's first worker is shown with */
};

class Consumer {
public:
    /* Takes over peer's answers to diverts for as long as the peer lives. */
    Consumer(int32_t index, ppbase_harness::PeerPort &peer, const ConsumerSettings &settings,
             Ledger &ledger, size_t exit, AckSender &acks, EventAccount &events, Output &output);

    int32_t index() const { return index_; }
    ppbase_harness::PeerPort &peer() { return peer_; }

    /* Sends the acknowledgement owed for job; called by the AckSender. */
    void acknowledge(const AckJob &job, int32_t thread);

private:
    void on_event(nyx_event &event);
    void answer_divert(nyx_event &event, nyx_buf_divert &divert);

    const int32_t index_;
    ppbase_harness::PeerPort &peer_;
    const ConsumerSettings settings_;
    Ledger &ledger_;
    const size_t exit_;
    AckSender &acks_;
    EventAccount &events_;
    Output &output_;
};

} // namespace ppdemo
