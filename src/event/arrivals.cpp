/* This thread's chain of arrivals and their refusal when they come back or
 * nest too deep (see arrivals.h). */
#include "event/arrivals.h"

#include "common/atomics.h"
#include "common/log_lines.h"

namespace orvid {

#if defined(ORVID_MODEL_CHECK)
/* The model runs its threads as fibers of one thread: a head for each. */
const ArrivalFrame **innermost_arrival()
{
    static const ArrivalFrame *heads[kModelThreads];
    return &heads[this_thread_id() - 1];
}
#else
__thread const ArrivalFrame *t_innermost_arrival = nullptr;
#endif

namespace {

bool same_arrival(const ArrivalFrame &a, const ArrivalFrame &b)
{
    return a.event == b.event && a.port == b.port && a.type == b.type &&
           a.module_event_type == b.module_event_type;
}

/* The lines of the port's event function, by its kind, whichever entry took
 * the event. Out of line and cold, so that the arrival's own frame stays
 * small on every hop. */
__attribute__((noinline, cold)) void log_comes_back(const ArrivalFrame &arrival)
{
    const nyx_port *port = arrival.port;
    if (port->direction == NYX_PORT_SRC)
        BASE_LOG(kSrcEventComesBack, arrival.type, arrival.module_event_type, port->name);
    else
        BASE_LOG(kSinkEventComesBack, arrival.type, arrival.module_event_type, port->name);
}

__attribute__((noinline, cold)) void log_too_deep(const ArrivalFrame &arrival)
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

bool refused_nested(const ArrivalFrame &arrival)
{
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

} // namespace orvid
