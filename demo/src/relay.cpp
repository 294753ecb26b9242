/* Relay: events passed on between two modules and settled on both sides;
 * see relay.h. */
#include "relay.h"

#include <cstdio>

#include "delivery_names.h"
#include "events.h"
#include "ledger.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"

namespace ppdemo {
namespace {

/* Each end is named for the port it stands for: the upstream module's
 * source port sees "link_to_second_sink_0", the next module's sink port
 * "link_from_first_src_0". */
std::string end_name(const char *direction, const nyx_port *far)
{
    return std::string("link_") + direction + "_" + far->name;
}

/* Parts a module port from the harness's peer joined to it. */
void part_harness_peer(nyx_port *port)
{
    if (nyx_port *peer = port->peer)
        nyx_host_part_ports(peer, port);
}

std::string describe_ack_sent(const void *subject)
{
    return ppbase_harness::describe_ack(*static_cast<const ppbase_harness::AckAnswer *>(subject));
}

} // namespace

Relay::Relay(ModuleNode &from, size_t exit, ModuleNode &to, size_t entry, Ledger &entry_ledger,
             bool closes_ring, EventAccount &events, Output &output)
    : from_(from), exit_(exit), to_(to), entry_index_(entry), closes_ring_(closes_ring),
      events_(events), output_(output), label_(from.name() + " -> " + to.name()),
      down_end_(end_name("to", to.entry_port(entry)), NYX_PORT_SINK),
      up_end_(end_name("from", from.exit_port(exit)), NYX_PORT_SRC),
      entry_(up_end_, entry_ledger, label_, output, FlowPoint::Step, FlowPoint::Step)
{
    /* Neither end answers a divert itself: the next module's answer stands. */
    down_end_.answer_diverts(ppbase_harness::DivertAnswer::LeaveAlone);
    up_end_.answer_diverts(ppbase_harness::DivertAnswer::LeaveAlone);
    down_end_.on_event([this](ppbase_harness::PeerPort &, nyx_event &e) { from_upstream(e); });
    up_end_.on_event([this](ppbase_harness::PeerPort &, nyx_event &e) { from_downstream(e); });
}

Relay::~Relay() { part(); }

bool Relay::join(std::string &error)
{
    nyx_port *out = from_.exit_port(exit_);
    nyx_port *in = to_.entry_port(entry_index_);
    const DeliveringStep step("the join of " + std::string(out->name) + " to " + in->name);
    part_harness_peer(out);
    joined_down_ = nyx_host_join_ports(down_end_.port(), out) == NYX_TRUE;
    if (!joined_down_) {
        error = std::string(out->name) + " refused its link to " + in->name;
        return false;
    }
    if (closes_ring_) {
        joined_up_ = up_end_.port()->ext_link_func(nullptr, up_end_.port(), in) == NYX_TRUE;
        return true;
    }
    part_harness_peer(in);
    joined_up_ = nyx_host_join_ports(up_end_.port(), in) == NYX_TRUE;
    if (!joined_up_)
        error = std::string(in->name) + " refused its link from " + out->name;
    return joined_up_;
}

void Relay::part()
{
    if (joined_down_)
        nyx_host_part_ports(down_end_.port(), down_end_.port()->peer);
    if (joined_up_ && closes_ring_)
        up_end_.port()->ext_unlink_func(nullptr, up_end_.port(), up_end_.port()->peer);
    else if (joined_up_)
        nyx_host_part_ports(up_end_.port(), up_end_.port()->peer);
    joined_down_ = false;
    joined_up_ = false;
}

void Relay::forget_received()
{
    down_end_.clear_received();
    up_end_.clear_received();
}

void Relay::from_upstream(nyx_event &event)
{
    if (event.direction != NYX_EVENT_DOWNSTREAM)
        events_.unexpected();
    else if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT) &&
             event.module_event_data != nullptr)
        pass_divert(event, *static_cast<nyx_buf_divert *>(event.module_event_data));
    else if (is_ordinary(event))
        pass_ordinary(up_end_, event);
    else
        events_.unexpected();
}

void Relay::from_downstream(nyx_event &event)
{
    if (event.direction != NYX_EVENT_UPSTREAM)
        events_.unexpected();
    else if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK) &&
             event.module_event_data != nullptr)
        pass_acknowledgement(event,
                             *static_cast<const nyx_buf_divert_ack *>(event.module_event_data));
    else if (is_ordinary(event))
        pass_ordinary(down_end_, event);
    else
        events_.unexpected();
}

/* The next module's answer words are the upstream module's answer. */
void Relay::pass_divert(nyx_event &event, nyx_buf_divert &divert)
{
    entry_.divert(event, divert);
    const bool in_place = divert.acked_in_place == 1;
    from_.exit_ledger(exit_).delivered(divert.frame_id, divert.buf_idx, exit_, !in_place,
                                       in_place && divert.buf_dirty != 0);
}

void Relay::pass_acknowledgement(nyx_event &event, const nyx_buf_divert_ack &ack)
{
    entry_.acknowledged(event, ack);
    if (ack.buf_dirty != 0)
        from_.exit_ledger(exit_).reported_dirty(ack.frame_id, ack.buf_idx);
    const nyx_port *to = down_end_.port()->peer;
    ppbase_harness::AckAnswer sent{event.identity,     {ack.frame_id, ack.buf_idx},
                                   ack.buf_dirty != 0, to != nullptr ? to->name : "",
                                   NYX_FALSE,          {}};
    std::string line;
    {
        const ppbase_harness::Delivering note(describe_ack_sent, &sent);
        const ppbase_harness::ThreadLines lines(ppbase_harness::ThreadLines::Owner::Harness);
        sent.result = down_end_.send(event);
        if (sent.result != NYX_TRUE)
            line = refusing_line(lines.lines());
    }
    from_.exit_ledger(exit_).ack_sent(exit_, sent.result == NYX_TRUE);
    if (sent.result == NYX_TRUE)
        return;
    char what[160];
    std::snprintf(what, sizeof(what), "%s's acknowledgement id=0x%x at %s", to_.name().c_str(),
                  event.identity, sent.port.empty() ? "no port" : sent.port.c_str());
    from_.exit_ledger(exit_).ack_refused(ack.frame_id, ack.buf_idx, what, line);
    output_.trace("  %s ack frame=%d buf=%d id=0x%x at %s REFUSED%s%s", label_.c_str(),
                  ack.frame_id, ack.buf_idx, event.identity, sent.port.c_str(),
                  line.empty() ? "" : ": ", line.c_str());
}

void Relay::pass_ordinary(ppbase_harness::PeerPort &end, nyx_event &event)
{
    const nyx_port *to = end.port()->peer;
    const EventSent sent{&event, to};
    const ppbase_harness::Delivering note(describe_event_sent, &sent);
    const ppbase_harness::ThreadLines lines(ppbase_harness::ThreadLines::Owner::Harness);
    if (end.send(event) == NYX_TRUE)
        return;
    events_.refused(event.identity, event.direction == NYX_EVENT_DOWNSTREAM,
                    to != nullptr ? to->name : "no port", refusing_line(lines.lines()));
}

} // namespace ppdemo
