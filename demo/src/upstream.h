/* The upstream source: the peer of the first module's first sink port. It
 * sends the diverted buffers and ordinary events down, and takes in what
 * comes back up: acknowledgements (event 39) into the module's ledger,
 * ordinary events counted.
 * Thread-safe: what comes back may arrive on any thread. */
#pragma once

#include <cstdint>

#include "event_account.h"
#include "ledger.h"
#include "module_entry.h"
#include "output.h"
#include "ppbase_harness/peer_port.h"

namespace ppdemo {

class Upstream {
public:
    Upstream(ppbase_harness::PeerPort &peer, Ledger &ledger, EventAccount &events, Output &output);

    ppbase_harness::PeerPort &peer() { return entry_.feeder(); }
    nyx_port *port() { return entry_.feeder().port(); }

    /* Diverts one buffer downstream; false when the module refused it. */
    bool divert(uint32_t identity, int32_t frame_id, int32_t buf_idx);

private:
    void on_event(nyx_event &event);

    ModuleEntry entry_;
    EventAccount &events_;
};

} // namespace ppdemo
