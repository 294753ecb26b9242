/* A downstream consumer: the peer of one of the module's source ports. It
 * answers each diverted buffer as the seed chooses (in place, or later by
 * event 39 through the AckSender, clean or dirty) and counts the ordinary
 * events that reach it.
 * Thread-safe: events may reach it on any thread. */
#pragma once

#include <atomic>
#include <cstdint>

#include "ack_sender.h"
#include "ledger.h"
#include "options.h"
#include "output.h"
#include "ppbase_harness/peer_port.h"

namespace ppdemo {

class Consumer {
public:
    /* Takes over peer's answers to diverts for as long as the peer lives. */
    Consumer(int32_t index, ppbase_harness::PeerPort &peer, const Options &options, Ledger &ledger,
             AckSender &acks, Output &output);

    int32_t index() const { return index_; }
    ppbase_harness::PeerPort &peer() { return peer_; }

    /* Sends the acknowledgement owed for job; called by the AckSender. */
    void acknowledge(const AckJob &job, int32_t thread);

    int64_t ordinary_received() const { return ordinary_received_.load(); }
    int64_t unexpected_received() const { return unexpected_received_.load(); }

private:
    void on_event(nyx_event &event);
    void answer_divert(nyx_event &event, nyx_buf_divert &divert);

    const int32_t index_;
    ppbase_harness::PeerPort &peer_;
    const Options &options_;
    Ledger &ledger_;
    AckSender &acks_;
    Output &output_;
    std::atomic<int64_t> ordinary_received_{0};
    std::atomic<int64_t> unexpected_received_{0};
};

} // namespace ppdemo
