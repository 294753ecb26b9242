/* The events this thread is delivering at the library's ports now: a chain
 * of frames on the thread's own stack, innermost first, one per entry that
 * takes an event at a port (the event functions, and the exported forward
 * and handlers that a derived module's wrapper may call instead). The
 * library's own nesting below an entry is part of that one arrival.
 *
 * An event comes back when the same record, of the same type and module
 * event type, arrives at a port whose delivery of it is still running on
 * this thread, whatever identity a fan-out has written into it meanwhile:
 * the pipeline sends it round in a circle, and it is refused there, so no
 * ring of ports recurses until the stack runs out. One record reaching a
 * port twice one after the other (a diamond) has not come back. A ring of
 * modules that pass on copies never brings the same record back; the
 * nesting limit stops it before the stack runs out.
 *
 * The chain's head is the only thread-local word of the library, read once
 * per arrival; general-dynamic access, which works in a library the host
 * loads with dlopen (initial-exec does not on bionic). */
#pragma once

#include "base_port.h"

namespace orvid {

/* Arrivals nested on one thread beyond which the next is refused: four for
 * every module of a 64-module pipeline (one crossing takes one), and at the
 * kilobyte or so of stack a hop takes with the test peers in a debug build,
 * about a quarter of a device thread's stack. */
constexpr int kMaxNestedArrivals = 256;

struct ArrivalFrame {
    nyx_port *port;
    nyx_event *event;
    int32_t type;
    int32_t module_event_type;
    const ArrivalFrame *outer;
};

extern __thread const ArrivalFrame *t_innermost_arrival __attribute__((visibility("hidden")));

/* One arrival of event at port, in the chain for as long as it lives. */
class Arrival {
public:
    /* The chain's head is found once: each reading of a thread-local word
     * costs a call. Chained whatever the verdict, since a refused arrival's
     * entry returns at once. */
    Arrival(nyx_port *port, nyx_event *event)
        : head_(&t_innermost_arrival), frame_{port, event, event->type, event->module_event_type,
                                              *head_}
    {
        *head_ = &frame_;
    }
    ~Arrival() { *head_ = frame_.outer; }
    Arrival(const Arrival &) = delete;
    Arrival &operator=(const Arrival &) = delete;

    /* True, with its line, when the arrival is refused. */
    bool refused() const { return frame_.outer != nullptr && refused_nested(); }

private:
    bool refused_nested() const __attribute__((cold));

    const ArrivalFrame **head_;
    ArrivalFrame frame_;
};

} // namespace orvid
