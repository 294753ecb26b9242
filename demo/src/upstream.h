/* The upstream source: the peer of the module's sink port. It sends the
 * diverted buffers and ordinary events down, and takes in what comes back up:
 * acknowledgements (event 39) into the ledger, ordinary events counted.
 * Thread-safe: what comes back may arrive on any thread. */
#pragma once

#include <atomic>
#include <cstdint>

#include "ledger.h"
#include "output.h"
#include "ppbase_harness/peer_port.h"

namespace ppdemo {

class Upstream {
public:
    Upstream(ppbase_harness::PeerPort &peer, Ledger &ledger, Output &output);

    ppbase_harness::PeerPort &peer() { return peer_; }
    nyx_port *port() const { return peer_.port(); }

    /* Diverts one buffer downstream and settles an in-place answer in the
     * ledger, with a refusal or a changed identity. False when the module
     * refused it. */
    bool divert(uint32_t identity, int32_t frame_id, int32_t buf_idx);
    /* Sends an event downstream; the module's answer. */
    bool send(nyx_event &event) { return peer_.send(event) == NYX_TRUE; }

    int64_t ordinary_received() const { return ordinary_received_.load(); }
    int64_t unexpected_received() const { return unexpected_received_.load(); }

private:
    void on_event(nyx_event &event);
    void record_divert(uint32_t identity, int32_t frame_id, int32_t buf_idx, const char *sink_name,
                       bool accepted, const nyx_buf_divert &payload, int64_t start, int64_t end);

    ppbase_harness::PeerPort &peer_;
    Ledger &ledger_;
    Output &output_;
    std::atomic<int64_t> ordinary_received_{0};
    std::atomic<int64_t> unexpected_received_{0};
};

} // namespace ppdemo
