/* The events being delivered at the library's ports on this thread now, so
 * that one that comes back is refused, and so that nesting deeper than any
 * real pipeline is refused before the thread's stack runs out. An arrival
 * is one entry that takes an event at a port (the event functions, and the
 * exported forward and handlers that a derived module's wrapper may call
 * instead); the library's own nesting below an entry is part of that one
 * arrival.
 *
 * Each arrival is a frame on its entry's stack, chained innermost first on
 * its thread; nothing is shared with other threads, so what they deliver,
 * at the same ports or elsewhere, never changes a verdict here.
 *  - An event comes back when the same record, of the same type and module
 *    event type, arrives at a port whose delivery of it is still running on
 *    this thread, whatever identity a fan-out has written into it
 *    meanwhile: the pipeline sends it round in a circle. One record
 *    reaching a port twice one after the other (a diamond) has not come
 *    back.
 *  - An arrival nested more than kMaxNestedArrivals deep on this thread is
 *    refused, whatever its record: a ring of modules that pass on copies
 *    never brings the same record back.
 * A wrapper that hands the event to another thread and waits for it hides
 * the nesting from both threads; no per-thread guard can see such a ring.
 *
 * The chain's head is the only thread-local word of the library; it is read
 * once per arrival, general-dynamic, which works in a library the host loads
 * with dlopen (initial-exec does not on bionic). */
#pragma once

#include "base_port.h"

namespace orvid {

/* Arrivals nested on one thread beyond which the next is refused: a
 * pipeline of 64 modules, each crossed by a divert on its way down and by
 * its acknowledgement on its way back up from inside the sends. */
constexpr int kMaxNestedArrivals = 128;

struct ArrivalFrame {
    nyx_port *port;
    nyx_event *event;
    int32_t type;
    int32_t module_event_type;
    const ArrivalFrame *outer;
};

/* The head of this thread's chain. */
#if defined(ORVID_MODEL_CHECK)
const ArrivalFrame **innermost_arrival();
#else
extern __thread const ArrivalFrame *t_innermost_arrival;

inline const ArrivalFrame **innermost_arrival() { return &t_innermost_arrival; }
#endif

/* Whether an arrival with outer frames is refused, logged when it is. */
bool refused_nested(const ArrivalFrame &arrival) __attribute__((noinline));

/* This thread's chain while one arrival is on it. Inline, so that an
 * arrival costs a few stores beside the one reading of the thread-local
 * head. */
class ArrivalChain {
public:
    /* Chains the arrival of event at port, whatever the verdict. */
    ArrivalChain(nyx_port *port, nyx_event *event) : head_(innermost_arrival())
    {
        frame_ = {port, event, event->type, event->module_event_type, *head_};
        *head_ = &frame_;
    }
    ~ArrivalChain() { *head_ = frame_.outer; }
    ArrivalChain(const ArrivalChain &) = delete;
    ArrivalChain &operator=(const ArrivalChain &) = delete;

    /* Whether the arrival is refused: logged, once, when it is. The
     * thread's outermost has nothing to come back to. */
    bool refused() const { return frame_.outer != nullptr && refused_nested(frame_); }

private:
    const ArrivalFrame **head_;
    ArrivalFrame frame_;
};

/* One arrival of event at port: unless it is refused (the entry answers
 * refused then), runs deliver() as the event's delivery there, chained while
 * it runs. */
template <typename Deliver>
inline int32_t deliver_arrival(nyx_port *port, nyx_event *event, int32_t refused,
                               const Deliver &deliver)
{
    const ArrivalChain arrival(port, event);
    if (__builtin_expect(arrival.refused(), 0))
        return refused;
    return deliver();
}

} // namespace orvid
