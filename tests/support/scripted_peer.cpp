/* ScriptedPeer; see scripted_peer.h. The host port has no word for its
 * owner, so a map leads from the port to its peer object. */
#include "scripted_peer.h"

#include <unordered_map>

#include "base_port.h"
#include "nyx_host_actions.h"

namespace ppbase_checks {
namespace {

// Once eight buffers are remembered, a ninth pushes out the oldest, and the driver can no longer
// look up that frame to acknowledge it.
constexpr size_t kSeenKept = 8;

std::unordered_map<nyx_port *, ScriptedPeer *> &owners()
{
    static std::unordered_map<nyx_port *, ScriptedPeer *> map;
    return map;
}

} // namespace

ScriptedPeer *ScriptedPeer::make(const std::string &name, int32_t direction)
{
    nyx_port *port = nyx_port_create(name.c_str(), direction);
    return port ? new ScriptedPeer(port) : nullptr;
}

ScriptedPeer::ScriptedPeer(nyx_port *port) : port_(port)
{
    port_->event_func = on_event;
    port_->ext_link_func = on_link;
    port_->ext_unlink_func = on_unlink;
    // The host callbacks are static and on_event gets nothing but the port, so this entry must
    // exist before the first event arrives.
    owners()[port_] = this;
}

ScriptedPeer::~ScriptedPeer()
{
    // The entry goes before the port does, so a later port at the same address cannot be led to a
    // dead peer.
    owners().erase(port_);
    nyx_port_destroy(port_);
}

ScriptedPeer *ScriptedPeer::of(nyx_port *port)
{
    auto found = owners().find(port);
    return found != owners().end() ? found->second : nullptr;
}

void ScriptedPeer::script(PeerAnswer answer, bool dirty, nyx_boolean result)
{
    answer_ = answer;
    dirty_ = dirty;
    result_ = result;
}

nyx_boolean ScriptedPeer::acknowledge(const SeenDivert &buffer, bool dirty)
{
    nyx_buf_divert_ack ack{};
    ack.frame_id = buffer.frame_id;
    ack.buf_idx = buffer.buf_idx;
    ack.buf_dirty = dirty ? 1 : 0;
    nyx_event event{};
    event.type = NYX_EVENT_TYPE_MODULE;
    event.identity = buffer.identity;
    event.direction = NYX_EVENT_UPSTREAM;
    event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT_ACK;
    event.module_event_data = &ack;
    // The acknowledgement lives on this stack frame, so its data is valid for the length of this
    // call and no longer.
    return nyx_port_send_event_to_peer(port_, &event);
}

nyx_boolean ScriptedPeer::on_event(nyx_port *port, nyx_event *event)
{
    ScriptedPeer *peer = of(port);
    if (peer == nullptr)
        return NYX_FALSE;
    peer->answer(*event);
    // Read after the answer has run, so an action that calls script() from inside the send also
    // changes what this event returns.
    return peer->result_;
}

void ScriptedPeer::answer(nyx_event &event)
{
    const bool divert = event.type == NYX_EVENT_TYPE_MODULE &&
                        event.module_event_type == NYX_MODULE_EVENT_BUF_DIVERT &&
                        event.module_event_data != nullptr;
    if (answer_ == PeerAnswer::ActInside && act_)
        act_();
    if (!divert)
        return;
    auto *buffer = static_cast<nyx_buf_divert *>(event.module_event_data);
    // Copied out because the payload belongs to the sender, while seen_ is used after the send has
    // returned.
    const SeenDivert seen{event.identity, buffer->frame_id, buffer->buf_idx};
    if (seen_.size() == kSeenKept)
        seen_.erase(seen_.begin());
    seen_.push_back(seen);
    switch (answer_) {
    case PeerAnswer::InPlace:
        buffer->acked_in_place = 1;
        buffer->buf_dirty = dirty_ ? 1 : 0;
        break;
    case PeerAnswer::Later: buffer->acked_in_place = 0; break;
    case PeerAnswer::AckInside: acknowledge(seen, dirty_); break;
    case PeerAnswer::LeaveAlone:
    case PeerAnswer::ActInside:
    case PeerAnswer::kCount: break;
    }
    if (once_) {
        const std::function<void()> action = std::move(once_);
        // Cleared before the action runs, so a divert that reaches this peer from inside the
        // action does not run it again.
        once_ = nullptr;
        action();
    }
}

/* One peer at a time, counted, as module ports keep theirs. */
nyx_boolean ScriptedPeer::on_link(void *, nyx_port *port, nyx_port *peer)
{
    // Repeated links from the same peer add up: after two links, one unlink leaves refcount 1 and
    // the peer in place, and the second clears it. Another peer is refused meanwhile.
    if (port->peer != nullptr && port->peer != peer)
        return NYX_FALSE;
    port->peer = peer;
    port->refcount++;
    return NYX_TRUE;
}

void ScriptedPeer::on_unlink(void *, nyx_port *port, nyx_port *peer)
{
    if (port->peer == peer && --port->refcount == 0)
        port->peer = nullptr;
}

} // namespace ppbase_checks
