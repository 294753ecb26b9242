/* DivertWatch; see divert_watch.h. */
#include "divert_watch.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_text.h"
#include "nyx_host_actions.h"

namespace ppbase_checks {
namespace {

DivertWatch *g_watch = nullptr;

bool module_port(const nyx_port *port) { return port != nullptr && port->port_private != nullptr; }

bool module_event(const nyx_event *event, int32_t kind, int32_t direction)
{
    return event->type == NYX_EVENT_TYPE_MODULE && event->module_event_type == kind &&
           event->direction == direction && event->module_event_data != nullptr;
}

bool divert(const nyx_event *event)
{
    return module_event(event, NYX_MODULE_EVENT_BUF_DIVERT, NYX_EVENT_DOWNSTREAM);
}

bool acknowledgement(const nyx_event *event)
{
    return module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK, NYX_EVENT_UPSTREAM);
}

using send_fn = nyx_boolean (*)(nyx_port *, nyx_event *);

send_fn host_send()
{
    static const auto real =
        reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "nyx_port_send_event_to_peer"));
    if (real == nullptr) {
        std::fprintf(stderr, "divert watch: the host's nyx_port_send_event_to_peer is not found\n");
        std::abort();
    }
    return real;
}

} // namespace

DivertWatch::DivertWatch(bool show_log) : log_(!show_log) { g_watch = this; }

DivertWatch::~DivertWatch() { g_watch = nullptr; }

template <typename Call>
nyx_boolean DivertWatch::arrive(nyx_port *port, nyx_event *event, Call call)
{
    const bool taken_in = module_port(port) && port->direction == NYX_PORT_SINK && divert(event) &&
                          !comes_back(port, event);
    deliveries_.push_back({port, event, event->type, event->module_event_type});
    if (taken_in)
        ledger_.divert_begins(port, event);
    const nyx_boolean result = call();
    if (taken_in)
        ledger_.divert_ends(event, result == NYX_FALSE);
    deliveries_.pop_back();
    return result;
}

bool DivertWatch::comes_back(const nyx_port *port, const nyx_event *event) const
{
    for (const Delivery &delivery : deliveries_) {
        if (delivery.port == port && delivery.event == event && delivery.type == event->type &&
            delivery.module_event_type == event->module_event_type)
            return true;
    }
    return false;
}

/* The library acknowledges upstream from a sink port while it handles an
 * acknowledgement that arrived at one of the module's source ports; the same
 * event sent from a sink port in any other call is not one (a bounce, or a
 * derived module forwarding it). */
bool DivertWatch::inside_ack_at_source_port(const nyx_event *event) const
{
    for (auto delivery = deliveries_.rbegin(); delivery != deliveries_.rend(); ++delivery) {
        if (delivery->event == event)
            return module_port(delivery->port) && delivery->port->direction == NYX_PORT_SRC;
    }
    return false;
}

nyx_boolean DivertWatch::deliver(nyx_port *port, nyx_event *event)
{
    return arrive(port, event, [&] { return nyx_host_deliver_event(port, event); });
}

nyx_boolean DivertWatch::release(nyx_port *port, uint32_t identity)
{
    log_.clear();
    const uint64_t since = ledger_.now();
    const nyx_boolean released = nyx_host_release_stream(port, identity);
    const orvid::LogLine &drain_line = log_lines::kUnreservePendingAckDropped;
    const std::string drain_prefix = log_prefix(drain_line);
    for (const std::string &line : log_.lines()) {
        unsigned dropped_identity = 0;
        int frame_id = 0, buf_idx = 0, left = 0;
        if (line.compare(0, drain_prefix.size(), drain_prefix) == 0 &&
            std::sscanf(line.c_str() + drain_prefix.size(), drain_line.format, &dropped_identity,
                        &frame_id, &buf_idx, &left) == 4)
            ledger_.dropped(port, dropped_identity, frame_id, buf_idx, since);
    }
    return released;
}

/* A host port's acknowledgement to the module port it is joined to: the
 * answer of a receiver, judged by what the module answered and the lines it
 * wrote on the way. */
nyx_boolean DivertWatch::answer(nyx_port *from, nyx_event *event)
{
    const auto *ack = static_cast<const nyx_buf_divert_ack *>(event->module_event_data);
    nyx_port *to = from->peer;
    const DivertLedger::Ticket ticket = ledger_.answer_begins(from, ack->frame_id, ack->buf_idx, to,
                                                              to != nullptr ? to->peer : nullptr);
    if (to == nullptr) {
        ledger_.answer_ends(ticket, DivertLedger::Verdict::Unable);
        return host_send()(from, event);
    }
    const std::string not_awaited = log_prefix(log_lines::kAckNotAwaited);
    bool refused_as_not_awaited = false;
    nyx_boolean taken;
    {
        const ppbase_harness::ThreadLines lines;
        taken = arrive(to, event, [&] { return host_send()(from, event); });
        for (const std::string &line : lines.lines())
            refused_as_not_awaited =
                refused_as_not_awaited || line.compare(0, not_awaited.size(), not_awaited) == 0;
    }
    /* Only a source port counts an acknowledgement: any other sends it back
     * out to its own peer, whose answer says nothing of the buffer. */
    const bool counted = taken && to->direction == NYX_PORT_SRC;
    ledger_.answer_ends(ticket, counted                  ? DivertLedger::Verdict::Taken
                                : refused_as_not_awaited ? DivertLedger::Verdict::NotAwaited
                                                         : DivertLedger::Verdict::Refused);
    return taken;
}

/* The fan-out of a divert from a module's source port: a send to nobody, to
 * another module (whose answers the ledger does not follow), or to a host
 * port, whose answer in place is read when the send returns. */
nyx_boolean DivertWatch::fan_out(nyx_port *from, nyx_event *event)
{
    ledger_.fanned_out(event);
    nyx_port *to = from->peer;
    if (to == nullptr)
        return host_send()(from, event);
    if (module_port(to)) {
        ledger_.received(event, nullptr);
        return arrive(to, event, [&] { return host_send()(from, event); });
    }
    const DivertLedger::Ticket reception = ledger_.received(event, to, from);
    const nyx_boolean result = host_send()(from, event);
    if (static_cast<const nyx_buf_divert *>(event->module_event_data)->acked_in_place == 1)
        ledger_.answer_ends(reception, DivertLedger::Verdict::Taken);
    return result;
}

nyx_boolean DivertWatch::watch_send(nyx_port *from, nyx_event *event)
{
    if (module_port(from) && from->direction == NYX_PORT_SRC && divert(event))
        return fan_out(from, event);
    if (from != nullptr && !module_port(from) && acknowledgement(event) &&
        (from->peer == nullptr || module_port(from->peer)))
        return answer(from, event);
    if (module_port(from) && from->direction == NYX_PORT_SINK && acknowledgement(event) &&
        inside_ack_at_source_port(event)) {
        const auto *ack = static_cast<const nyx_buf_divert_ack *>(event->module_event_data);
        ledger_.acknowledged_upstream(from, event->identity, ack->frame_id, ack->buf_idx);
    }
    nyx_port *to = from != nullptr ? from->peer : nullptr;
    if (!module_port(to))
        return host_send()(from, event);
    return arrive(to, event, [&] { return host_send()(from, event); });
}

} // namespace ppbase_checks

/* Every send of the library and of the test's own ports comes here first. */
extern "C" nyx_boolean nyx_port_send_event_to_peer(nyx_port *port, nyx_event *event)
{
    if (ppbase_checks::g_watch != nullptr)
        return ppbase_checks::g_watch->watch_send(port, event);
    return ppbase_checks::host_send()(port, event);
}
