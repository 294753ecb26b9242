/* ModuleHarness: a module joined to scripted peers; see module_harness.h. */
#include "ppbase_harness/module_harness.h"

#include "common_list.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/events.h"

namespace ppbase_harness {

ModuleHarness::ModuleHarness(const std::string &name) : module_(base_module_init(name.c_str())) {}

ModuleHarness::ModuleHarness(nyx_module *module) : module_(module) {}

ModuleHarness::~ModuleHarness() { tear_down(); }

nyx_port *ModuleHarness::src_port(size_t index) const
{
    return module_ ? static_cast<nyx_port *>(list_element(module_->src_ports, index)) : nullptr;
}

nyx_port *ModuleHarness::sink_port(size_t index) const
{
    return module_ ? static_cast<nyx_port *>(list_element(module_->sink_ports, index)) : nullptr;
}

PeerPort &ModuleHarness::upstream(size_t sink_index)
{
    return peer_for(sink_port(sink_index), NYX_PORT_SRC);
}

PeerPort &ModuleHarness::downstream(size_t src_index)
{
    return peer_for(src_port(src_index), NYX_PORT_SINK);
}

PeerPort &ModuleHarness::peer_for(nyx_port *module_port, int32_t peer_direction)
{
    for (Joint &joint : joints_) {
        if (joint.module_port == module_port)
            return *joint.peer;
    }
    const std::string name = std::string(module_port->name) + "_peer";
    auto peer = std::make_unique<PeerPort>(name, peer_direction);
    nyx_host_join_ports(peer->port(), module_port);
    joints_.push_back({module_port, std::move(peer)});
    return *joints_.back().peer;
}

nyx_boolean ModuleHarness::reserve(nyx_port *port, uint32_t identity, int32_t stream_type,
                                   nyx_port_caps *peer_caps)
{
    reservations_.push_back({port, {identity, stream_type}});
    const nyx_boolean reserved =
        nyx_host_reserve_stream(port, peer_caps, &reservations_.back().info);
    if (!reserved)
        reservations_.pop_back();
    return reserved;
}

nyx_boolean ModuleHarness::release(nyx_port *port, uint32_t identity)
{
    const nyx_boolean released = nyx_host_release_stream(port, identity);
    /* A failed release may leave the slot pointing at the record. */
    if (port != nullptr && base_port_get_stream_data(port, identity) != nullptr)
        return released;
    for (auto it = reservations_.begin(); it != reservations_.end(); ++it) {
        if (it->port == port && it->info.identity == identity) {
            reservations_.erase(it);
            break;
        }
    }
    return released;
}

DivertResult ModuleHarness::push_divert(size_t sink_index, uint32_t identity, int32_t frame_id,
                                        int32_t buf_idx)
{
    nyx_buf_divert divert = divert_payload(frame_id, buf_idx);
    nyx_event event = divert_event(identity, &divert);

    DivertResult result;
    result.delivered = nyx_host_deliver_event(sink_port(sink_index), &event);
    result.acked_in_place = divert.acked_in_place;
    result.buf_dirty = divert.buf_dirty;
    result.identity_after = event.identity;
    return result;
}

nyx_boolean ModuleHarness::push_event(nyx_port *port, int32_t type, int32_t direction,
                                      uint32_t identity, int32_t module_event_type)
{
    nyx_event event = ordinary_event(identity, direction, type, module_event_type);
    return nyx_host_deliver_event(port, &event);
}

int32_t ModuleHarness::pending_at(nyx_port *sink) const
{
    base_port_private *priv = sink->port_private;
    pthread_mutex_lock(&priv->pending_lock);
    const int32_t count = priv->pending_ack_count;
    pthread_mutex_unlock(&priv->pending_lock);
    return count;
}

nyx_module *ModuleHarness::hand_back()
{
    disconnect();
    nyx_module *module = module_;
    module_ = nullptr;
    return module;
}

void ModuleHarness::disconnect()
{
    /* Source ports first, so that sink ports see their back-links go. */
    for (auto it = reservations_.rbegin(); it != reservations_.rend(); ++it)
        nyx_host_release_stream(it->port, it->info.identity);
    reservations_.clear();
    for (Joint &joint : joints_)
        nyx_host_part_ports(joint.peer->port(), joint.module_port);
    joints_.clear();
}

void ModuleHarness::tear_down()
{
    if (module_ == nullptr)
        return;
    disconnect();
    for (nyx_list *ports : {module_->src_ports, module_->sink_ports}) {
        for (size_t i = 0; nyx_port *port = static_cast<nyx_port *>(list_element(ports, i)); i++)
            base_port_destroy(port);
    }
    base_module_deinit(module_);
    module_ = nullptr;
}

} // namespace ppbase_harness
