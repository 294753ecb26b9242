/* Feeds a DivertLedger from what passes between the host and the library:
 * the diverts that module sink ports take in (delivered here, or sent by one
 * module to the next), their fan-out sends and who they reached, the
 * answers of the host ports that got them (in place, or by an
 * acknowledgement event, with what the module made of it), the
 * acknowledgements that the
 * library sends upstream from a sink port, and the drop lines (kUnreservePendingAckDropped) of the
 * releases made here. It sees the library's sends by interposing the host's
 * nyx_port_send_event_to_peer, so an executable that uses it must export its
 * symbols (ENABLE_EXPORTS) and link libdl. Module ports are told from the
 * host's own ports by their private record. One watch at a time; it keeps
 * the log capture running while it lives. Single-threaded. */
#pragma once

#include <vector>

#include "base_port.h"
#include "divert_ledger.h"
#include "ppbase_harness/log_capture.h"

namespace ppbase_checks {

class DivertWatch {
public:
    /* show_log: the library's lines also go to stderr. */
    explicit DivertWatch(bool show_log = false);
    ~DivertWatch();
    DivertWatch(const DivertWatch &) = delete;
    DivertWatch &operator=(const DivertWatch &) = delete;

    /* As the host delivers an event at a port (nyx_host_deliver_event). */
    nyx_boolean deliver(nyx_port *port, nyx_event *event);
    /* As the host releases a stream (nyx_host_release_stream); the drains it
     * logs go into the ledger. */
    nyx_boolean release(nyx_port *port, uint32_t identity);

    DivertLedger &ledger() { return ledger_; }
    const DivertLedger &ledger() const { return ledger_; }

    /* The interposed send; not for callers. */
    nyx_boolean watch_send(nyx_port *from, nyx_event *event);

private:
    struct Delivery {
        const nyx_port *port;
        const nyx_event *event;
        int32_t type;
        int32_t module_event_type;
    };
    template <typename Call> nyx_boolean arrive(nyx_port *port, nyx_event *event, Call call);
    /* The record arrives at a port still delivering it, as the same kind of
     * event: the library refuses it there, so it is no buffer of its own. */
    bool comes_back(const nyx_port *port, const nyx_event *event) const;
    bool inside_ack_at_source_port(const nyx_event *event) const;
    nyx_boolean fan_out(nyx_port *from, nyx_event *event);
    nyx_boolean answer(nyx_port *from, nyx_event *event);

    DivertLedger ledger_;
    ppbase_harness::LogCapture log_;
    std::vector<Delivery> deliveries_; /* the calls running now, outermost first */
};

} // namespace ppbase_checks
