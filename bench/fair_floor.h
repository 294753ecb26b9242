/* The fair floors: a module written by hand that does exactly the least work
 * the module's specified behaviour allows on the event paths, so that the
 * library's ratio to it is what the library itself adds. The benchmarks
 * drive it through the same rigs and loops as the library (LibraryApi), and
 * name it fair_floor_<benchmark>.
 *
 * What every event path does, as the library must:
 *  - entry through the port's event function, with the direction and event
 *    type checks;
 *  - the scan of the port's four stream slots, reading each slot's host
 *    stream_info for the identity;
 *  - forwarding: nyx_list_traverse over the slot's link list, one
 *    nyx_port_send_event_to_peer per listed port (the host's send, with its
 *    port lock);
 *  - divert: the distinct-port count over the four slots (one walk, the
 *    ports of a later slot checked against the earlier slots' only), one
 *    malloc of the record before pending_lock, listed with nyx_list_append
 *    under pending_lock before the first send, the answer words cleared
 *    before every send, one nyx_port_send_event_to_peer per distinct port
 *    under its slot's identity; the settlement under pending_lock with
 *    nyx_list_find_custom and nyx_list_remove when a peer answered in place,
 *    and without the lock when none did (it would change nothing but the
 *    answer words, which then read 0 whatever became of the record); free;
 *  - acknowledgement: the slot scan at the source port, the linked sink port
 *    from the slot's first link, nyx_list_find_custom under that port's
 *    pending_lock, and for the last one nyx_list_remove, nyx_list_traverse
 *    upstream and free.
 * What it leaves out: any guard against reconfiguration running at the same
 * time (no slot lock, no walker count, no snapshot of the links, no drain
 * generation), the log lines of the failure paths, and the unknown or wrong
 * direction handling (such events are refused). Reservation and release are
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
