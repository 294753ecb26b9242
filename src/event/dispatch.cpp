/* The event functions of source and sink ports: an event that comes back to
 * a port still delivering it is refused, events of the wrong direction go
 * back out to the arrival port's own peer, diverts (at sink ports) and their
 * acknowledgements (at source ports) go to their handlers, and every other
 * event crosses the module along the internal links.
 * Thread-safe: called by the host on any thread; holds no lock while it
 * sends. */
#include "common/log_lines.h"
#include "common/port_record.h"
#include "event/arrivals.h"
#include "event/event_ops.h"

namespace {

using Handler = int32_t (*)(nyx_port *, nyx_event *, const orvid::SlotsWalk &);

/* What differs between the two kinds of port. */
struct PortRoute {
    int32_t accepted_direction;
    int32_t handled_module_event;
    Handler handler;                              /* of the handled module event */
    void (*log_refused)(nyx_port *, nyx_event *); /* no port or event to route */
    void (*log_wrong_direction)();
    void (*log_forward_failed)();
};

constexpr PortRoute kSourceRoute{NYX_EVENT_UPSTREAM,
                                 NYX_MODULE_EVENT_BUF_DIVERT_ACK,
                                 orvid::gather_divert_ack,
                                 [](nyx_port *port, nyx_event *event) {
                                     BASE_LOG(kSrcEventRefused, static_cast<void *>(port),
                                              static_cast<void *>(event));
                                 },
                                 [] { BASE_LOG(kSrcEventWrongDirection); },
                                 [] { BASE_LOG(kSrcEventForwardFailed); }};
constexpr PortRoute kSinkRoute{NYX_EVENT_DOWNSTREAM,
                               NYX_MODULE_EVENT_BUF_DIVERT,
                               orvid::divert_buffer,
                               [](nyx_port *port, nyx_event *event) {
                                   BASE_LOG(kSinkEventRefused, static_cast<void *>(port),
                                            static_cast<void *>(event));
                               },
                               [] { BASE_LOG(kSinkEventWrongDirection); },
                               [] { BASE_LOG(kSinkEventForwardFailed); }};

/* An event the port does not accept: logged, and sent out to the port's own
 * peer, whose answer is the event function's. Wherever that takes it, it
 * cannot come round for ever: an arrival back here is refused. Kept out of
 * route_event, which then needs no frame of its own. */
template <const PortRoute &route>
__attribute__((noinline, cold)) nyx_boolean send_back(nyx_port *port, nyx_event *event)
{
    if (!orvid::has_private(port) || event == nullptr) {
        route.log_refused(port, event);
        return NYX_FALSE;
    }
    return orvid::deliver_arrival(port, event, NYX_FALSE, [port, event](const orvid::SlotsWalk &) {
        route.log_wrong_direction();
        return nyx_port_send_event_to_peer(port, event);
    });
}

/* The port's own module event, to its handler. */
template <const PortRoute &route>
__attribute__((noinline)) nyx_boolean handle_event(nyx_port *port, nyx_event *event)
{
    return orvid::deliver_arrival(
        port, event, NYX_FALSE, [port, event](const orvid::SlotsWalk &walk) {
            return route.handler(port, event, walk) >= 0 ? NYX_TRUE : NYX_FALSE;
        });
}

/* Every other event, across the module. Kept out of route_event, so that
 * the handled module events do not pay for the forwarding path's frame. */
template <const PortRoute &route>
__attribute__((noinline)) nyx_boolean forward_event(nyx_port *port, nyx_event *event)
{
    return orvid::deliver_arrival(port, event, NYX_FALSE, [event](const orvid::SlotsWalk &walk) {
        if (orvid::forward_along_links(walk, event) < 0) {
            route.log_forward_failed();
            return NYX_FALSE;
        }
        return NYX_TRUE;
    });
}

/* One copy per route, so that each event function calls its handler and
 * the forwarding path directly. */
template <const PortRoute &route> nyx_boolean route_event(nyx_port *port, nyx_event *event)
{
    if (!orvid::has_private(port) || event == nullptr ||
        event->direction != route.accepted_direction)
        return send_back<route>(port, event);
    if (event->type == NYX_EVENT_TYPE_MODULE &&
        event->module_event_type == route.handled_module_event)
        return handle_event<route>(port, event);
    return forward_event<route>(port, event);
}

} // namespace

nyx_boolean base_port_src_event_func(nyx_port *port, nyx_event *event)
{
    return route_event<kSourceRoute>(port, event);
}

nyx_boolean base_port_sink_event_func(nyx_port *port, nyx_event *event)
{
    return route_event<kSinkRoute>(port, event);
}
