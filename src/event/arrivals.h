/* The events being delivered at the library's ports now, so that one that
 * comes back is refused. An arrival is one entry that takes an event at a
 * port (the event functions, and the exported forward and handlers that a
 * derived module's wrapper may call instead); the library's own nesting
 * below an entry is part of that one arrival, and the entry's walk of the
 * port's slots lasts for all of it.
 *
 * An event comes back when the same record, of the same type and module
 * event type, arrives at a port whose delivery of it is still running on
 * this thread, whatever identity a fan-out has written into it meanwhile:
 * the pipeline sends it round in a circle, and it is refused there, so no
 * ring of ports recurses until the stack runs out. One record reaching a
 * port twice one after the other (a diamond) has not come back.
 *
 * Where the arrival is kept depends on what its walk's registration found:
 * - alone at the port (no other delivery there, on any thread): in the
 *   port's own solo record (port_internal), which no other arrival writes
 *   while it lasts. Nothing thread-local is touched; this is the path of
 *   every pipeline without a ring and without two threads at one port.
 * - not alone (nested at the port on this thread, or another thread
 *   delivers there now): on this thread's chain of such arrivals, frames on
 *   its own stack, innermost first. It has come back when the port's solo
 *   record is this thread's with this record and types, or the chain holds
 *   it: this thread's outer delivery at the port, if any, is in one or the
 *   other, and a comeback always finds the port not alone.
 * A ring of modules that pass on copies never brings the same record back,
 * but from its second lap every arrival finds its port busy: the nesting
 * limit on the chain stops it before the stack runs out.
 *
 * The chain's head is the only thread-local word of the library;
 * general-dynamic access, which works in a library the host loads with
 * dlopen (initial-exec does not on bionic). */
#pragma once

#include "base_port.h"
#include "common/port_internal.h"
#include "stream/link_lists.h"

namespace orvid {

/* Arrivals on one thread's chain beyond which the next is refused: twice
 * the port crossings of a 64-module pipeline whose every port another thread
 * is delivering at, and, with the one arrival per port that is never
 * chained, at the kilobyte or so of stack a hop takes with the test peers in
 * a debug build, well within a device thread's stack for any real pipeline. */
constexpr int kMaxNestedArrivals = 256;

struct ArrivalFrame {
    nyx_port *port;
    nyx_event *event;
    int32_t type;
    int32_t module_event_type;
    const ArrivalFrame *outer;
};

/* Chains frame, the arrival of event at port, whatever the verdict, and
 * tells whether it is refused (with its line). Out of line, as is the
 * thread-local word they read. */
bool enter_chain(ArrivalFrame *frame, nyx_port *port, nyx_event *event) __attribute__((noinline));
void leave_chain(const ArrivalFrame *frame) __attribute__((noinline));

/* The arrival at a port that is not alone: chained while deliver runs.
 * Inline, so that the walk's address is never taken and the solo path keeps
 * it in registers. */
template <typename Deliver>
__attribute__((always_inline)) inline int32_t
deliver_chained(nyx_port *port, nyx_event *event, const SlotsWalk &walk, int32_t refused,
                const Deliver &deliver)
{
    ArrivalFrame frame;
    const int32_t result = enter_chain(&frame, port, event) ? refused : deliver(walk);
    leave_chain(&frame);
    return result;
}

/* One arrival of event at port: registers a walk of the port's slots and
 * runs deliver(walk) as the event's delivery there, recorded for as long as
 * it runs, unless the event comes back; the entry answers refused then.
 * The solo record is cleared before the walk leaves, while no other arrival
 * may write it. */
template <typename Deliver>
inline int32_t deliver_arrival(nyx_port *port, nyx_event *event, int32_t refused,
                               const Deliver &deliver)
{
    const SlotsWalk walk(port);
    if (__builtin_expect(!walk.alone(), 0))
        return deliver_chained(port, event, walk, refused, deliver);
    port_internal *internal = walk.internal();
    /* Relaxed: only this thread acts on finding its own identity here, and
     * it wrote these itself. */
    store(&internal->solo_thread, this_thread_id(), Order::relaxed);
    store(&internal->solo_event, event, Order::relaxed);
    store(&internal->solo_type, event->type, Order::relaxed);
    store(&internal->solo_module_event_type, event->module_event_type, Order::relaxed);
    const int32_t result = deliver(walk);
    store(&internal->solo_thread, uintptr_t{0}, Order::relaxed);
    return result;
}

} // namespace orvid
