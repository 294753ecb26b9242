/* A harness for testing one module in isolation, over the host stand-in:
 * it joins the module's ports to scripted peers, reserves streams the way the
 * host does (sink port before source port), pushes events and diverted
 * buffers in, and tears everything down in order (streams, peers, ports,
 * module), leaving nothing allocated.
 * Thread-bound, except for the pushes, which may run on several threads. */
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base_module.h"
#include "ppbase_harness/peer_port.h"

namespace ppbase_harness {

/* The words a divert's caller reads back after the call. */
struct DivertResult {
    nyx_boolean delivered = NYX_FALSE; /* the sink port's event function's answer */
    uint32_t acked_in_place = 0;
    uint32_t buf_dirty = 0;
    uint32_t identity_after = 0;       /* the event's identity when the call returned */
};

class ModuleHarness {
public:
    /* Makes the module with base_module_init. */
    explicit ModuleHarness(const std::string &name);
    /* Takes over a module made elsewhere (by a derived module's init); the
     * harness still tears it down with base_port_destroy/base_module_deinit,
     * unless it is handed back first. */
    explicit ModuleHarness(nyx_module *module);
    ~ModuleHarness();
    ModuleHarness(const ModuleHarness &) = delete;
    ModuleHarness &operator=(const ModuleHarness &) = delete;

    nyx_module *module() const { return module_; }
    /* The module's index-th port of a direction, in list order; NULL past the end. */
    nyx_port *src_port(size_t index) const;
    nyx_port *sink_port(size_t index) const;

    /* A peer joined to the module's sink port (upstream) or source port
     * (downstream), made on first use. */
    PeerPort &upstream(size_t sink_index);
    PeerPort &downstream(size_t src_index);

    /* Reserves a stream on a module port through its check_caps_reserve slot.
     * The stream record stays at its address until the port no longer holds
     * the stream, since the library keeps a pointer to it. */
    nyx_boolean reserve(nyx_port *port, uint32_t identity, int32_t stream_type = 0,
                        nyx_port_caps *peer_caps = nullptr);
    nyx_boolean release(nyx_port *port, uint32_t identity);

    /* A diverted buffer (module event 38, downstream) arriving at the sink port. */
    DivertResult push_divert(size_t sink_index, uint32_t identity, int32_t frame_id,
                             int32_t buf_idx);
    /* Any event arriving at a module port, as the host delivers it. */
    nyx_boolean push_event(nyx_port *port, int32_t type, int32_t direction, uint32_t identity,
                           int32_t module_event_type = 0);

    /* Pending-ack records listed at a sink port now. */
    int32_t pending_at(nyx_port *sink) const;

    /* Releases the streams and parts the peers, as tear-down does, then gives
     * the module back for its maker to destroy (a derived module whose
     * destroy also frees its own state); the harness holds no module after. */
    nyx_module *hand_back();

private:
    struct Reservation {
        nyx_port *port;
        nyx_stream_info info;
    };
    struct Joint {
        nyx_port *module_port;
        std::unique_ptr<PeerPort> peer;
    };
    PeerPort &peer_for(nyx_port *module_port, int32_t peer_direction);
    void disconnect();
    void tear_down();

    nyx_module *module_;
    std::list<Reservation> reservations_; /* nodes never move */
    std::vector<Joint> joints_;
};

} // namespace ppbase_harness
