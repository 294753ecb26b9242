/* PeerPort: a host port whose event function records and answers; see
 * peer_port.h. The host port carries no pointer back to its PeerPort, so a
 * small registry maps one to the other. */
#include "ppbase_harness/peer_port.h"

#include <cstdio>
#include <unordered_map>

#include "ppbase_harness/events.h"
#include "ppbase_harness/log_capture.h"

namespace ppbase_harness {
namespace {

// Stands in for a neighbouring module's port: incoming events are recorded and answered as
// configured, and diverts can be acknowledged later. An event reaches the static trampoline, which
// finds its PeerPort in the registry and passes it to handle; handle logs the event, writes any
// divert answer into the payload and then runs the hook. In the other direction,
// send_acknowledgement builds an event, sends it to the linked peer and stores the outcome.
// registry_mutex guards the map and mutex_ guards one peer's settings and logs; neither is held
// while an event is sent or a hook runs, because delivery can re-enter the same peer.
std::mutex registry_mutex;
// Callers hold registry_mutex while they use the returned map. Being a function-local static, it
// is built on first use, so a PeerPort constructed during static initialisation still finds it
// ready.
std::unordered_map<nyx_port *, PeerPort *> &registry()
{
    static std::unordered_map<nyx_port *, PeerPort *> peers;
    return peers;
}

ReceivedEvent describe(const nyx_event &event)
{
    ReceivedEvent seen;
    seen.type = event.type;
    seen.identity = event.identity;
    seen.direction = event.direction;
    seen.module_event_type = event.module_event_type;
    // The payload type is known only for module events, so the casts below must stay behind this
    // check.
    if (event.type != NYX_EVENT_TYPE_MODULE || event.module_event_data == nullptr)
        return seen;
    if (event.module_event_type == NYX_MODULE_EVENT_BUF_DIVERT) {
        const auto *divert = static_cast<const nyx_buf_divert *>(event.module_event_data);
        seen.has_payload = true;
        // The key takes the frame first, the reverse of the payload's field order; both are
        // int32_t, so a swap would compile unnoticed.
        seen.key = {divert->frame_id, divert->buf_idx};
    } else if (event.module_event_type == NYX_MODULE_EVENT_BUF_DIVERT_ACK) {
        const auto *ack = static_cast<const nyx_buf_divert_ack *>(event.module_event_data);
        seen.has_payload = true;
        seen.key = {ack->frame_id, ack->buf_idx};
        seen.buf_dirty = ack->buf_dirty;
    }
    return seen;
}

/* A neighbouring module's port keeps its peer as ours do, so that
 * nyx_host_join_ports / nyx_host_part_ports can join it to a module port:
 * under its lock, the peer stored with a release, so that an
 * acknowledgement may name the port it goes to without the lock. */
nyx_boolean link_peer(void * /*host_arg*/, nyx_port *port, nyx_port *peer)
{
    pthread_mutex_lock(&port->lock);
    const bool free_or_same = port->peer == nullptr || port->peer == peer;
    if (free_or_same) {
        __atomic_store_n(&port->peer, peer, __ATOMIC_RELEASE);
        // Linking the same peer again counts too: two links give a refcount of 2, and the peer
        // stays until the second unlink.
        port->refcount++;
    }
    pthread_mutex_unlock(&port->lock);
    return free_or_same ? NYX_TRUE : NYX_FALSE;
}

void unlink_peer(void * /*host_arg*/, nyx_port *port, nyx_port *peer)
{
    pthread_mutex_lock(&port->lock);
    // The comparison comes first so that unlinking a port that is not the current peer leaves the
    // count untouched.
    if (port->peer == peer && --port->refcount == 0)
        __atomic_store_n(&port->peer, nullptr, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&port->lock);
}

} // namespace

PeerPort::PeerPort(const std::string &name, int32_t direction)
    : port_(nyx_port_create(name.c_str(), direction))
{
    // A failed creation leaves port_ null and unregistered; the destructor makes the same check.
    if (port_ == nullptr)
        return;
    port_->event_func = event_trampoline;
    port_->ext_link_func = link_peer;
    port_->ext_unlink_func = unlink_peer;
    std::lock_guard<std::mutex> lock(registry_mutex);
    registry()[port_] = this;
}

PeerPort::~PeerPort()
{
    if (port_ == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        // Unregistered before the port is destroyed, so no lookup can find an entry for a released
        // port.
        registry().erase(port_);
    }
    nyx_port_destroy(port_);
}

void PeerPort::answer_diverts(DivertAnswer answer, bool dirty)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = {answer, dirty};
}

void PeerPort::answer_buffer(BufferKey key, DivertAnswer answer, bool dirty)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces an earlier answer for the same key. It takes precedence over the answer_diverts
    // default, even one set afterwards.
    buffer_answers_[key] = {answer, dirty};
}

void PeerPort::set_event_result(nyx_boolean result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
}

void PeerPort::on_event(std::function<void(PeerPort &, nyx_event &)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

std::string describe_ack(const AckAnswer &answer)
{
    char text[160];
    // snprintf cuts the text at 159 characters, so a very long port name is shortened rather than
    // overrunning the buffer.
    std::snprintf(text, sizeof(text), "acknowledgement id=0x%x frame=%d buf=%d to %s",
                  answer.identity, answer.key.frame_id, answer.key.buf_idx,
                  answer.port.empty() ? "no port" : answer.port.c_str());
    return text;
}

std::string describe_divert(uint32_t identity, BufferKey key, const nyx_port *to)
{
    char text[160];
    std::snprintf(text, sizeof(text), "divert id=0x%x frame=%d buf=%d to %s", identity,
                  key.frame_id, key.buf_idx, to != nullptr && to->name ? to->name : "no port");
    return text;
}

nyx_boolean PeerPort::acknowledge(uint32_t identity, BufferKey key, bool dirty)
{
    return send_acknowledgement(identity, key, dirty).result;
}

// Needs a created port, since port_ is dereferenced. The peer's name is copied before the send, so
// the record does not depend on the peer port living on.
AckAnswer PeerPort::send_acknowledgement(uint32_t identity, BufferKey key, bool dirty)
{
    nyx_buf_divert_ack ack = ack_payload(key, dirty);
    nyx_event event = ack_event(identity, &ack);
    const nyx_port *to = __atomic_load_n(&port_->peer, __ATOMIC_ACQUIRE);
    AckAnswer answer{identity,  key, dirty, to != nullptr && to->name ? to->name : "",
                     NYX_FALSE, {}};
    {
        // note is given the address of answer, which is declared outside this block and therefore
        // outlives it. Until the send returns, answer.result is still NYX_FALSE.
        const Delivering note(
            [](const void *sent) { return describe_ack(*static_cast<const AckAnswer *>(sent)); },
            &answer);
        const ThreadLines lines(ThreadLines::Owner::Harness);
        answer.result = nyx_port_send_event_to_peer(port_, &event);
        answer.lines = lines.lines();
    }
    // Locked only after the send, which may deliver an event back to this peer and need mutex_ in
    // handle. Answers are thus stored in order of completion: one sent from within another's
    // delivery comes first.
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
    return answer;
}

std::vector<AckAnswer> PeerPort::answers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

void PeerPort::clear_answers()
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.clear();
}

// Leaves no entry in answers_, unlike send_acknowledgement.
nyx_boolean PeerPort::send(nyx_event &event) { return nyx_port_send_event_to_peer(port_, &event); }

std::vector<ReceivedEvent> PeerPort::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

size_t PeerPort::received_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
}

void PeerPort::clear_received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

size_t PeerPort::acknowledgements_received(BufferKey key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = acknowledgements_.find(key);
    return found != acknowledgements_.end() ? found->second : 0;
}

nyx_boolean PeerPort::event_trampoline(nyx_port *port, nyx_event *event)
{
    PeerPort *peer = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        auto found = registry().find(port);
        if (found != registry().end())
            peer = found->second;
    }
    // The registry lock is already released here, so a hook may create PeerPorts or trigger
    // further deliveries without deadlock. A port with no entry answers NYX_FALSE.
    return peer ? peer->handle(*event) : NYX_FALSE;
}

/* Called with mutex_ held, for a divert with its payload. */
PeerPort::Answer PeerPort::answer_for(const nyx_event &event) const
{
    const auto *divert = static_cast<const nyx_buf_divert *>(event.module_event_data);
    const auto own = buffer_answers_.find({divert->frame_id, divert->buf_idx});
    return own != buffer_answers_.end() ? own->second : answer_;
}

nyx_boolean PeerPort::handle(nyx_event &event)
{
    std::function<void(PeerPort &, nyx_event &)> hook;
    nyx_boolean result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(describe(event));
        const ReceivedEvent &seen = received_.back();
        if (seen.has_payload && seen.module_event_type == NYX_MODULE_EVENT_BUF_DIVERT_ACK)
            acknowledgements_[seen.key]++;
        const bool is_divert = event.type == NYX_EVENT_TYPE_MODULE &&
                               event.module_event_type == NYX_MODULE_EVENT_BUF_DIVERT &&
                               event.module_event_data != nullptr;
        const Answer answer = is_divert ? answer_for(event) : Answer{};
        if (is_divert && answer.how != DivertAnswer::LeaveAlone) {
            auto *divert = static_cast<nyx_buf_divert *>(event.module_event_data);
            divert->acked_in_place = answer.how == DivertAnswer::InPlace ? 1u : 0u;
            divert->buf_dirty = answer.dirty ? 1u : 0u;
        }
        hook = hook_;
        result = result_;
    }
    /* Outside the lock: the hook may send back into the module, which may
     * deliver to this peer again. */
    if (hook)
        hook(*this, event);
    return result;
}

} // namespace ppbase_harness
