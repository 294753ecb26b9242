/* Arrivals at a port that is not alone (see arrivals.h): this thread's
 * chain of them, and their refusal when they come back or nest too deep. */
#include "event/arrivals.h"

#include "common/log_lines.h"

namespace orvid {

namespace {

#if defined(ORVID_MODEL_CHECK)
/* The model runs its threads as fibers of one thread: a head for each. */
const ArrivalFrame *&innermost_arrival()
{
    static const ArrivalFrame *heads[kModelThreads];
    return heads[this_thread_id() - 1];
}
#else
__thread const ArrivalFrame *t_innermost_arrival = nullptr;

const ArrivalFrame *&innermost_arrival() { return t_innermost_arrival; }
#endif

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
    return load(&internal->solo_thread, Order::relaxed) == this_thread_id() &&
           load(&internal->solo_event, Order::relaxed) == arrival.event &&
           load(&internal->solo_type, Order::relaxed) == arrival.type &&
           load(&internal->solo_module_event_type, Order::relaxed) == arrival.module_event_type;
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
    const ArrivalFrame *&innermost = innermost_arrival();
    *frame = {port, event, event->type, event->module_event_type, innermost};
    innermost = frame;
    return refused_in_chain(*frame);
}

void leave_chain(const ArrivalFrame *frame) { innermost_arrival() = frame->outer; }

} // namespace orvid
