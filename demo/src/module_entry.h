/* The runner's end of one module's sink port: the peer that delivers
 * diverted buffers there (the upstream source, or the runner's link from
 * the module before) and takes back what comes out of it, each step settled
 * in the sink port's ledger, traced and put on the timeline.
 * Thread-safe: acknowledgements come back on any thread. */
#pragma once

#include <cstdint>
#include <string>

#include "ledger.h"
#include "output.h"
#include "ppbase_harness/peer_port.h"
#include "trace_json.h"

namespace ppdemo {

class ModuleEntry {
public:
    /* label names the feeder in trace lines ("upstream", "first -> second");
     * divert_point is the divert's place in its buffer's flow, and
     * ack_point that of the acknowledgement coming back. */
    ModuleEntry(ppbase_harness::PeerPort &feeder, Ledger &ledger, std::string label, Output &output,
                FlowPoint divert_point, FlowPoint ack_point);

    ppbase_harness::PeerPort &feeder() { return feeder_; }

    /* Delivers event, a divert pointing to payload, at the sink port and
     * settles an answer given in place. False when the module refused it. */
    bool divert(nyx_event &event, nyx_buf_divert &payload);
    /* An acknowledgement (event 39) came out of the sink port. */
    void acknowledged(const nyx_event &event, const nyx_buf_divert_ack &ack);

private:
    void record_divert(uint32_t identity, const char *sink_name, bool accepted,
                       const nyx_buf_divert &payload, int64_t start, int64_t end);

    ppbase_harness::PeerPort &feeder_;
    Ledger &ledger_;
    const std::string label_;
    Output &output_;
    const FlowPoint divert_point_;
    const FlowPoint ack_point_;
};

} // namespace ppdemo
