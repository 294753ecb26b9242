/* ModuleHarness: a module joined to scripted peers; see module_harness.h. */
#include "ppbase_harness/module_harness.h"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "crash_report.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/events.h"
#include "ppbase_harness/host_lists.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/test_failures.h"
#include "start_gate.h"

namespace ppbase_harness {

ModuleHarness::ModuleHarness(const std::string &name, Peers peers)
    : ModuleHarness(base_module_init(name.c_str()), peers)
{
}

UpstreamAnswer upstream_answer(uint32_t acked_in_place, uint32_t buf_dirty)
{
    if (acked_in_place == kUnansweredWord || buf_dirty == kUnansweredWord)
        return UpstreamAnswer::Never;
    if (acked_in_place == 1)
        return UpstreamAnswer::InPlace;
    return acked_in_place == 0 ? UpstreamAnswer::Later : UpstreamAnswer::Never;
}

const char *answer_name(UpstreamAnswer answer)
{
    switch (answer) {
    case UpstreamAnswer::InPlace: return "acknowledged in place";
    case UpstreamAnswer::Later: return "answer later";
    case UpstreamAnswer::Never: break;
    }
    return "never answered";
}

ModuleHarness::ModuleHarness(nyx_module *module, Peers peers) : module_(module)
{
    install_crash_report();
    if (peers == Peers::Joined)
        join_peers();
}

ModuleHarness::~ModuleHarness()
{
    tear_down();
    report_answers();
}

bool ModuleHarness::destroy()
{
    const bool destroyed = tear_down();
    report_answers();
    return destroyed;
}

nyx_port *ModuleHarness::src_port(size_t index) const
{
    return module_ ? host_list_element<nyx_port>(module_->src_ports, index) : nullptr;
}

nyx_port *ModuleHarness::sink_port(size_t index) const
{
    return module_ ? host_list_element<nyx_port>(module_->sink_ports, index) : nullptr;
}

PeerPort &ModuleHarness::upstream(size_t sink_index) { return peer_for(sink_port(sink_index)); }

PeerPort &ModuleHarness::downstream(size_t src_index) { return peer_for(src_port(src_index)); }

PeerPort &ModuleHarness::peer_for(nyx_port *module_port)
{
    for (Joint &joint : joints_) {
        if (module_port != nullptr && joint.module_port == module_port)
            return *joint.peer;
    }
    throw std::out_of_range("no peer: the module has no port of that index, the harness joins "
                            "none (Peers::None), or the host could not make or join it");
}

/* Every port at once, so that whatever a test pushes first finds its peer:
 * a port without one fails every event it forwards. */
void ModuleHarness::join_peers()
{
    if (module_ == nullptr)
        return;
    for (nyx_list *ports : {module_->sink_ports, module_->src_ports}) {
        for (size_t i = 0; nyx_port *port = host_list_element<nyx_port>(ports, i); i++) {
            const int32_t peer_direction =
                port->direction == NYX_PORT_SINK ? NYX_PORT_SRC : NYX_PORT_SINK;
            auto peer =
                std::make_unique<PeerPort>(std::string(port->name) + "_peer", peer_direction);
            /* A peer the host could not make or join is not kept: asking for
             * it throws rather than handing out a peer that hears nothing. */
            if (peer->port() != nullptr && nyx_host_join_ports(peer->port(), port) == NYX_TRUE)
                joints_.push_back({port, std::move(peer)});
        }
    }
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

DivertResult ModuleHarness::push_divert(nyx_port *sink, uint32_t identity, BufferKey key)
{
    nyx_buf_divert divert = divert_payload(key);
    nyx_event event = divert_event(identity, &divert);

    divert.acked_in_place = kUnansweredWord;
    divert.buf_dirty = kUnansweredWord;

    DivertResult result;
    struct Pushed {
        uint32_t identity;
        BufferKey key;
        const nyx_port *sink;
    } pushed{identity, key, sink};
    const Delivering note(
        [](const void *p) {
            const auto *d = static_cast<const Pushed *>(p);
            return describe_divert(d->identity, d->key, d->sink);
        },
        &pushed);
    result.delivered = nyx_host_deliver_event(sink, &event);
    result.acked_in_place = divert.acked_in_place;
    result.buf_dirty = divert.buf_dirty;
    result.identity_after = event.identity;
    result.answer = upstream_answer(result.acked_in_place, result.buf_dirty);
    if (result.delivered == NYX_TRUE && result.answer != UpstreamAnswer::InPlace) {
        const std::lock_guard<std::mutex> hold(deliveries_lock_);
        deliveries_.push_back({sink, identity, key, result.answer});
    }
    return result;
}

std::vector<PushedDivert>
ModuleHarness::push_diverts_together(const std::vector<DivertThread> &threads, size_t diverts_each,
                                     int32_t first_frame)
{
    /* Each thread writes its own slice, laid out before any starts. */
    std::vector<PushedDivert> pushed;
    pushed.reserve(threads.size() * diverts_each);
    for (size_t t = 0; t < threads.size(); t++) {
        for (size_t i = 0; i < diverts_each; i++) {
            const BufferKey key{first_frame + static_cast<int32_t>(i), static_cast<int32_t>(t)};
            pushed.push_back({t, threads[t].sink, threads[t].identity, key, {}});
        }
    }
    StartGate gate(threads.size());
    std::vector<std::thread> running;
    running.reserve(threads.size());
    for (size_t t = 0; t < threads.size(); t++) {
        running.emplace_back([this, &gate, &pushed, t, diverts_each] {
            gate.arrive_and_wait();
            for (size_t i = t * diverts_each; i < (t + 1) * diverts_each; i++)
                pushed[i].result = push_divert(pushed[i].sink, pushed[i].identity, pushed[i].key);
        });
    }
    for (std::thread &thread : running)
        thread.join();
    return pushed;
}

nyx_boolean ModuleHarness::push_event(nyx_port *port, int32_t type, int32_t direction,
                                      uint32_t identity, int32_t module_event_type)
{
    nyx_event event = ordinary_event(identity, direction, type, module_event_type);
    /* As pushed: the library rewrites the event's identity while it sends. */
    struct Pushed {
        int32_t type;
        int32_t module_event_type;
        uint32_t identity;
        const nyx_port *port;
    } pushed{type, module_event_type, identity, port};
    const Delivering note(
        [](const void *p) {
            const auto *e = static_cast<const Pushed *>(p);
            char what[160];
            std::snprintf(what, sizeof(what), "event type=%d/%d id=0x%x to %s", e->type,
                          e->module_event_type, e->identity,
                          e->port != nullptr && e->port->name ? e->port->name : "no port");
            return std::string(what);
        },
        &pushed);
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

void ModuleHarness::expect_unanswered(BufferKey key)
{
    const std::lock_guard<std::mutex> hold(deliveries_lock_);
    unanswered_ok_.push_back(key);
}

void ModuleHarness::allow_unanswered()
{
    const std::lock_guard<std::mutex> hold(deliveries_lock_);
    any_unanswered_ok_ = true;
}

namespace {

std::string unanswered_text(const nyx_port *sink, uint32_t identity, BufferKey key,
                            UpstreamAnswer answer)
{
    char text[400];
    std::snprintf(text, sizeof(text),
                  "frame %d buffer %d, diverted at %s under id=0x%x, was delivered and never "
                  "answered: %s; declare it with expect_unanswered (C: "
                  "ppbase_harness_expect_unanswered) if the test means it",
                  key.frame_id, key.buf_idx, sink->name != nullptr ? sink->name : "a port",
                  identity,
                  answer == UpstreamAnswer::Later
                      ? "it was to be answered later (acked_in_place 0), and no acknowledgement "
                        "of it came upstream"
                      : "its answer words still hold the harness's mark 0x5a5a5a5a (it reached "
                        "nobody, or the module kept it), and no acknowledgement of it came "
                        "upstream");
    return text;
}

} // namespace

/* Acknowledgements of one buffer that the upstream peer of one sink port
 * received and no delivery has taken yet. Called with deliveries_lock_ held. */
size_t ModuleHarness::acks_left(const nyx_port *sink, BufferKey key)
{
    for (const Joint &joint : joints_) {
        if (joint.module_port == sink)
            return joint.peer->acknowledgements_received(key) - acks_taken_[{sink, key}];
    }
    return 0;
}

/* A delivery is answered by an acknowledgement its sink port's upstream peer
 * received of its buffer; deliveries of one buffer at one port take those
 * acknowledgements in order, each once, over every check. */
std::vector<std::string> ModuleHarness::check_answers()
{
    std::vector<std::string> failures;
    failures.swap(settled_);
    const std::lock_guard<std::mutex> hold(deliveries_lock_);
    std::vector<bool> declared_used(unanswered_ok_.size(), false);
    for (const Delivery &d : deliveries_) {
        if (acks_left(d.sink, d.key) > 0) {
            acks_taken_[{d.sink, d.key}]++;
            continue;
        }
        bool declared = any_unanswered_ok_;
        for (size_t i = 0; i < unanswered_ok_.size(); i++) {
            if (unanswered_ok_[i] == d.key)
                declared = declared_used[i] = true;
        }
        if (!declared)
            failures.push_back(unanswered_text(d.sink, d.identity, d.key, d.answer));
    }
    for (size_t i = 0; i < unanswered_ok_.size(); i++) {
        if (!declared_used[i])
            failures.push_back("frame " + std::to_string(unanswered_ok_[i].frame_id) + " buffer " +
                               std::to_string(unanswered_ok_[i].buf_idx) +
                               " was declared unanswered (expect_unanswered), but no delivery "
                               "of it stayed unanswered");
    }
    deliveries_.clear();
    unanswered_ok_.clear();
    return failures;
}

void ModuleHarness::report_answers()
{
    for (const std::string &failure : check_answers())
        report_failure(failure);
}

nyx_module *ModuleHarness::hand_back()
{
    if (module_ == nullptr)
        return nullptr;
    disconnect();
    nyx_module *module = module_;
    module_ = nullptr;
    return module;
}

/* One side of a join let go, as the host lets it go: through the port's own
 * ext_unlink_func, and only while that side still names the other, so that
 * a side the test parted already logs nothing. */
namespace {

void unlink_side(nyx_port *port, nyx_port *peer)
{
    if (__atomic_load_n(&port->peer, __ATOMIC_ACQUIRE) == peer && port->ext_unlink_func != nullptr)
        port->ext_unlink_func(nullptr, port, peer);
}

} // namespace

void ModuleHarness::disconnect()
{
    /* The answers are read from the peers, which go here. */
    std::vector<std::string> failures = check_answers();
    settled_.insert(settled_.end(), failures.begin(), failures.end());
    /* Source ports first, so that sink ports see their back-links go. */
    for (auto it = reservations_.rbegin(); it != reservations_.rend(); ++it)
        nyx_host_release_stream(it->port, it->info.identity);
    reservations_.clear();
    for (Joint &joint : joints_) {
        unlink_side(joint.peer->port(), joint.module_port);
        if (joint.module_port->port_private != nullptr)
            unlink_side(joint.module_port, joint.peer->port());
    }
    joints_.clear();
    part_remaining_peers();
}

/* A port keeps its peer until it is unlinked as often as it was linked, and
 * a port with a peer cannot be destroyed: whatever a test joined besides the
 * harness's own peers is parted too, both sides, as the host parts them. */
void ModuleHarness::part_remaining_peers()
{
    for (nyx_list *ports : {module_->src_ports, module_->sink_ports}) {
        for (size_t i = 0; nyx_port *port = host_list_element<nyx_port>(ports, i); i++) {
            if (port->port_private == nullptr)
                continue; /* destroyed by the test */
            for (int32_t links = port->refcount; links > 0 && port->peer != nullptr; links--) {
                nyx_port *peer = port->peer;
                unlink_side(peer, port);
                unlink_side(port, peer);
            }
        }
    }
}

/* Each port is destroyed once its streams are released and its peer parted;
 * a refused destroy leaves that port, and the module with it, as they are
 * (the library's line says why), since deinit would free the module under
 * a port still in use. A port the test destroyed itself is skipped. */
bool ModuleHarness::tear_down()
{
    if (module_ == nullptr)
        return true;
    disconnect();
    bool destroyed = true;
    for (nyx_list *ports : {module_->src_ports, module_->sink_ports}) {
        for (size_t i = 0; nyx_port *port = host_list_element<nyx_port>(ports, i); i++) {
            if (port->port_private != nullptr && base_port_destroy(port) != 0)
                destroyed = false;
        }
    }
    if (destroyed)
        base_module_deinit(module_);
    module_ = nullptr;
    return destroyed;
}

} // namespace ppbase_harness
