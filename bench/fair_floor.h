/* The fair floors: a module written by hand that does exactly the least work
 * the module's specified behaviour allows on the event paths, so that the
 * library's ratio to it is what the library itself adds. The benchmarks
 * drive it through the same rigs and loops as the library (LibraryApi), and
 * name it fair_floor_<benchmark>.
 *
 * What every event path pays, as the library must:
 *  - entry through the port's event function, with the direction and event
 *    type checks, and the arrival record: a frame chained on this thread's
 *    list while the delivery runs, looked through for a comeback only when
 *    deliveries are nested (the floor's thread-local word is read
 *    local-exec, in the executable; the library's general-dynamic read, which
 *    loading with dlopen needs, costs it about 10 instructions more);
 *  - the scan of the port's four stream slots, reading each slot's host
 *    stream_info for the identity;
 *  - forwarding: nyx_list_traverse over the slot's link list, one
 *    nyx_port_send_event_to_peer per listed port (the host's send, with its
 *    port lock);
 *  - divert: the distinct-port count over the four slots (one walk, the
 *    ports of a later slot checked against the earlier slots' only), each
 *    port's peer and partings count read with it; one malloc of the record
 *    with a word pair per send (the port it goes out of, the receiver it
 *    reaches) before pending_lock, listed with nyx_list_append under
 *    pending_lock before the first send; no send to a port without a peer;
 *    the answer words cleared before every send, one
 *    nyx_port_send_event_to_peer per distinct port under its slot's identity,
 *    the partings count read again after a send the host answered FALSE;
 *    the settlement of the in-place answers on the divert's own record under
 *    pending_lock, send by send, and without the lock, by the hold word's
 *    read-modify-write, when nothing was answered in place; free by whoever
 *    marks the hold second;
 *  - acknowledgement: the slot scan at the source port, the linked sink port
 *    from the slot's first link, under that port's pending_lock the first
 *    record with the key owing a send out of the arrival port (else one owing
 *    a send to its peer), and for the last one nyx_list_remove, the hold's
 *    mark, nyx_list_traverse upstream and free.
 * What it leaves out: any guard against reconfiguration running at the same
 * time (no slot lock, no walker count, no mirror of the slots, no removal
 * marks), the log lines of the failure paths, the unlinked divert's
 * settlement (never timed), the drain, and the unknown or wrong direction
 * handling (such events are refused). Reservation and release are
 * single-threaded setup and never timed. */
#pragma once

#include "base_port.h"
#include "library_api.h"

namespace orvid_bench {

/* How the fair module takes pending_lock: plain_lock, or as the library
 * does (orvid::spin_then_lock), for the benchmarks where threads contend. */
using FairLock = void (*)(pthread_mutex_t *mutex);
void plain_lock(pthread_mutex_t *mutex);

/* The fair module as a LibraryApi: sixteen ports as base_module_init makes
 * them, with the floor's event functions taking pending_lock with lock. */
template <FairLock lock> LibraryApi fair_floor_api();

/* Event functions installed in the fair module's ports; defined for
 * plain_lock and orvid::spin_then_lock. */
template <FairLock lock> nyx_boolean fair_src_event_func(nyx_port *port, nyx_event *event);
template <FairLock lock> nyx_boolean fair_sink_event_func(nyx_port *port, nyx_event *event);

/* A fair module port's record: the exported one first, then the partings
 * count a divert reads with each peer (never raised: the floor's ports are
 * parted only at tear-down). */
struct FairPort {
    base_port_private exported;
    uint32_t peer_partings;
};

inline FairPort *fair_port_of(nyx_port *port)
{
    return reinterpret_cast<FairPort *>(port->port_private);
}

/* The lowest slot of priv holding identity, or NULL. */
inline base_port_stream_data *fair_slot_for(base_port_private *priv, uint32_t identity)
{
    for (base_port_stream_data &slot : priv->streams) {
        if (slot.stream_info != nullptr && slot.stream_info->identity == identity)
            return &slot;
    }
    return nullptr;
}

} // namespace orvid_bench
