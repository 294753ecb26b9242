/* The event functions of source and sink ports: an event that comes back to
 * a port still delivering it is refused, events of the wrong direction go
 * back out to the arrival port's own peer, diverts (at sink ports) and their
 * acknowledgements (at source ports) go to their handlers, and every other
 * event crosses the module along the internal links.
 * Thread-safe: called by the host on any thread; holds no lock while it
 * sends. */
#include "common/log_lines.h"
#include "common/port_record.h"
#include "event/entry.h"
#include "event/event_ops.h"

namespace {

/* An event the port does not accept: logged, and sent out to the port's own
 * peer, whose answer is the event function's. Wherever that takes it, it
 * cannot come round for ever: an arrival back here is refused. */
template <void (*log_wrong_direction)()> int32_t send_back_to_peer(nyx_port *port, nyx_event *event)
{
    log_wrong_direction();
    return nyx_port_send_event_to_peer(port, event);
}

template <void (*log_forward_failed)()> int32_t across_the_module(nyx_port *port, nyx_event *event)
{
    if (orvid::forward_along_links(port, event) < 0) {
        log_forward_failed();
        return NYX_FALSE;
    }
    return NYX_TRUE;
}

void log_src_wrong_direction() { BASE_LOG(kSrcEventWrongDirection); }
void log_src_forward_failed() { BASE_LOG(kSrcEventForwardFailed); }
void log_sink_wrong_direction() { BASE_LOG(kSinkEventWrongDirection); }
void log_sink_forward_failed() { BASE_LOG(kSinkEventForwardFailed); }

/* The three paths of each kind of port's event function, each an entry of
 * its own. The handle and forward paths run after route_event checked the
 * port and the event; the send-back path may have neither. The handle paths
 * live with their handlers (event_ops.h). */
constexpr orvid::EntryRoute kSrcSendBack{NYX_FALSE,
                                         [](nyx_port *port, nyx_event *event) {
                                             BASE_LOG(kSrcEventRefused, static_cast<void *>(port),
                                                      static_cast<void *>(event));
                                         },
                                         nullptr, send_back_to_peer<log_src_wrong_direction>};
constexpr orvid::EntryRoute kSrcForward{NYX_FALSE, nullptr, nullptr,
                                        across_the_module<log_src_forward_failed>};
constexpr orvid::EntryRoute kSinkSendBack{NYX_FALSE,
                                          [](nyx_port *port, nyx_event *event) {
                                              BASE_LOG(kSinkEventRefused, static_cast<void *>(port),
                                                       static_cast<void *>(event));
                                          },
                                          nullptr, send_back_to_peer<log_sink_wrong_direction>};
constexpr orvid::EntryRoute kSinkForward{NYX_FALSE, nullptr, nullptr,
                                         across_the_module<log_sink_forward_failed>};

/* What differs between the two kinds of port. */
struct SourcePort {
    static constexpr int32_t accepted_direction = NYX_EVENT_UPSTREAM;
    static constexpr int32_t handled_module_event = NYX_MODULE_EVENT_BUF_DIVERT_ACK;
    static constexpr const orvid::EntryRoute &send_back = kSrcSendBack;
    static constexpr nyx_boolean (*handle)(nyx_port *, nyx_event *) = orvid::ack_at_source;
    static constexpr const orvid::EntryRoute &forward = kSrcForward;
};
struct SinkPort {
    static constexpr int32_t accepted_direction = NYX_EVENT_DOWNSTREAM;
    static constexpr int32_t handled_module_event = NYX_MODULE_EVENT_BUF_DIVERT;
    static constexpr const orvid::EntryRoute &send_back = kSinkSendBack;
    static constexpr nyx_boolean (*handle)(nyx_port *, nyx_event *) = orvid::divert_at_sink;
    static constexpr const orvid::EntryRoute &forward = kSinkForward;
};

/* Kept out of route_event, so that it needs no frame of its own, and each
 * path pays only for its own. */
template <const orvid::EntryRoute &path>
__attribute__((noinline)) nyx_boolean take(nyx_port *port, nyx_event *event)
{
    return orvid::enter<path>(port, event);
}

template <const orvid::EntryRoute &path>
__attribute__((noinline, cold)) nyx_boolean take_cold(nyx_port *port, nyx_event *event)
{
    return orvid::enter<path>(port, event);
}

/* One copy per route, so that each event function calls its handler and
 * the forwarding path directly. */
template <typename Port> nyx_boolean route_event(nyx_port *port, nyx_event *event)
{
    if (!orvid::has_private(port) || event == nullptr ||
        event->direction != Port::accepted_direction)
        return take_cold<Port::send_back>(port, event);
    if (event->type == NYX_EVENT_TYPE_MODULE &&
        event->module_event_type == Port::handled_module_event)
        return Port::handle(port, event);
    return take<Port::forward>(port, event);
}

} // namespace

nyx_boolean base_port_src_event_func(nyx_port *port, nyx_event *event)
{
    return route_event<SourcePort>(port, event);
}

nyx_boolean base_port_sink_event_func(nyx_port *port, nyx_event *event)
{
    return route_event<SinkPort>(port, event);
}
