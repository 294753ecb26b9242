/* A scripted peer for the fuzzer and the failure sweep: a plain host port
 * standing for a neighbouring module at the far end of a module port. It
 * keeps one peer with a link count, remembers the last diverted buffers it
 * received, and answers each divert as scripted: in place, later (the driver
 * may acknowledge it afterwards), not at all, by an acknowledgement sent from
 * inside the send, or by running one more of the driver's actions from
 * inside the send. Single-threaded. */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nyx_host.h"

namespace ppbase_checks {

enum class PeerAnswer : uint8_t { InPlace, Later, LeaveAlone, AckInside, ActInside, kCount };

/* A diverted buffer as the peer received it. */
struct SeenDivert {
    uint32_t identity;
    int32_t frame_id;
    int32_t buf_idx;
};

class ScriptedPeer {
public:
    /* NULL when the host cannot make the port. */
    static ScriptedPeer *make(const std::string &name, int32_t direction);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    nyx_port *port() const { return port_; }
    void script(PeerAnswer answer, bool dirty, nyx_boolean result);
    /* What ActInside runs, once per event received. */
    void act_inside(std::function<void()> action) { act_ = std::move(action); }
    /* Runs once, inside the next divert received, after its answer. */
    void once_inside_next_divert(std::function<void()> action) { once_ = std::move(action); }

    /* The last diverted buffers received, oldest first. */
    const std::vector<SeenDivert> &seen() const { return seen_; }
    /* Sends an acknowledgement (module event 39, upstream) to the peer. */
    nyx_boolean acknowledge(const SeenDivert &buffer, bool dirty);

private:
    explicit ScriptedPeer(nyx_port *port);
    static ScriptedPeer *of(nyx_port *port);
    static nyx_boolean on_event(nyx_port *port, nyx_event *event);
    static nyx_boolean on_link(void *host_arg, nyx_port *port, nyx_port *peer);
    static void on_unlink(void *host_arg, nyx_port *port, nyx_port *peer);
    void answer(nyx_event &event);

    nyx_port *port_;
    PeerAnswer answer_ = PeerAnswer::InPlace;
    bool dirty_ = false;
    nyx_boolean result_ = NYX_TRUE;
    std::function<void()> act_;
    std::function<void()> once_;
    std::vector<SeenDivert> seen_;
};

} // namespace ppbase_checks
