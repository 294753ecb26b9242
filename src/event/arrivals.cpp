/* The chain of this thread's arrivals (see arrivals.h): its head, and the
 * refusal of an arrival nested in others. */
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

} // namespace

bool Arrival::refused_nested() const
{
    int depth = 1;
    for (const ArrivalFrame *outer = frame_.outer; outer != nullptr; outer = outer->outer) {
        if (same_arrival(*outer, frame_)) {
            log_comes_back(frame_);
            return true;
        }
        depth++;
    }
    if (depth > kMaxNestedArrivals) {
        log_too_deep(frame_);
        return true;
    }
    return false;
}

} // namespace orvid
