/* Arrivals at a port that is not alone (see arrivals.h): this thread's
 * chain of them, and their refusal when they come back or nest too deep. */
#include "event/arrivals.h"

#include "common/log_lines.h"

namespace orvid {

__thread const ArrivalFrame *t_innermost_arrival = nullptr;

namespace {

bool same_arrival(const ArrivalFrame &a, const ArrivalFrame &b)
{
    return a.event == b.event && a.port == b.port && a.type == b.type &&
           a.module_event_type == b.module_event_type;
}

/* The lines of the port's event function, by its kind, whichever entry
 * took the event. */
void log_comes_back(const ArrivalFrame &arrival)
{
    const nyx_port *port = arrival.port;
    if (port->direction == NYX_PORT_SRC)
        BASE_LOG(kSrcEventComesBack, arrival.type, arrival.module_event_type, port->name);
    else
        BASE_LOG(kSinkEventComesBack, arrival.type, arrival.module_event_type, port->name);
}

void log_too_deep(const ArrivalFrame &arrival)
{
    const nyx_port *port = arrival.port;
    if (port->direction == NYX_PORT_SRC)
        BASE_LOG(kSrcEventTooDeep, arrival.type, arrival.module_event_type, port->name,
                 kMaxNestedArrivals);
    else
        BASE_LOG(kSinkEventTooDeep, arrival.type, arrival.module_event_type, port->name,
                 kMaxNestedArrivals);
}

/* The port's solo record names this thread's delivery of the same event. */
bool same_as_solo(const ArrivalFrame &arrival)
{
    const port_internal *internal = internal_of(arrival.port);
    return __atomic_load_n(&internal->solo_thread, __ATOMIC_RELAXED) == this_thread() &&
           __atomic_load_n(&internal->solo_event, __ATOMIC_RELAXED) == arrival.event &&
           __atomic_load_n(&internal->solo_type, __ATOMIC_RELAXED) == arrival.type &&
           __atomic_load_n(&internal->solo_module_event_type, __ATOMIC_RELAXED) ==
               arrival.module_event_type;
}

bool refused_in_chain(const ArrivalFrame &arrival)
{
    if (same_as_solo(arrival)) {
        log_comes_back(arrival);
        return true;
    }
    int depth = 1;
    for (const ArrivalFrame *outer = arrival.outer; outer != nullptr; outer = outer->outer) {
        if (same_arrival(*outer, arrival)) {
            log_comes_back(arrival);
            return true;
        }
        depth++;
    }
    if (depth > kMaxNestedArrivals) {
        log_too_deep(arrival);
        return true;
    }
    return false;
}

} // namespace

bool enter_chain(ArrivalFrame *frame, nyx_port *port, nyx_event *event)
{
    *frame = {port, event, event->type, event->module_event_type, t_innermost_arrival};
    t_innermost_arrival = frame;
    return refused_in_chain(*frame);
}

void leave_chain(const ArrivalFrame *frame) { t_innermost_arrival = frame->outer; }

} // namespace orvid
