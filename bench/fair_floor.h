/* The floors the library's event paths are read against: a module written by
 * hand, in two kinds, driven through the same rigs and loops as the library
 * (LibraryApi). Both live in a shared library of their own
 * (libppbase_bench_floors.so) that the benchmark executable loads with
 * dlopen, as the host loads the module, so that their thread-local word is
 * read as the library's is: general-dynamic, through __tls_get_addr. (The
 * device build gets emulated TLS, a call of __emutls_get_address per access,
 * below API level 29, the NDK's default; ELF TLS, general-dynamic as here,
 * from API level 29 on.)
 *
 * The fair floors (fair_floor_<benchmark>) do exactly the least work the
 * module's specified behaviour allows on each path, with no guard against
 * reconfiguration running at the same time. The lean floors
 * (lean_floor_<benchmark>) are the same module with the one guard the
 * library's promises add to that: a walk's registration at the port whose
 * links it reads (a lock-prefixed add, a re-read of the port's change word,
 * a lock-prefixed sub at the end), which reconfiguration waits out, where the
 * library holds the slot's link table at the same price. Both take
 * pending_lock as the library does (orvid::spin_then_lock); the fair floor
 * of the cross-thread benchmark also runs with a plain pthread_mutex_lock.
 *
 * What every event path of both pays, as the library must:
 *  - entry through the port's event function, with the direction and event
 *    type checks, and the arrival record: a frame chained on this thread's
 *    list while the delivery runs, looked through for a comeback and for a
 *    nesting deeper than 128 only when deliveries are nested;
 *  - the scan of the port's four stream slots for the event's identity;
 *  - forwarding: a walk of the slot's link list, read inline as the library
 *    reads its own tables (never nyx_list_traverse, which the library does
 *    not call), one nyx_port_send_event_to_peer per listed port (the host's
 *    send, with its port lock), stopping at the first refusal;
 *  - divert: the distinct-port count over the four slots (one walk, the
 *    ports of a later slot checked against the earlier slots' only), each
 *    port's peer read with it; one malloc of the record with a word pair per
 *    send (the port it goes out of, the receiver it reaches) before
 *    pending_lock, listed with nyx_list_append under pending_lock before the
 *    first send; no send to a port without a peer, read again right before
 *    each send; the answer words cleared before every send, one
 *    nyx_port_send_event_to_peer per distinct port under its slot's identity;
 *    the settlement of the in-place answers on the divert's own record under
 *    pending_lock, all at once when every owed send was answered in place
 *    (else send by send), and without the lock, by the hold word's
 *    read-modify-write, when nothing was answered in place; free by whoever
 *    marks the hold second;
 *  - acknowledgement: the slot scan at the source port, the linked sink port
 *    from the slot's first link, under that port's pending_lock the first
 *    record with the key owing a send out of the arrival port (else one owing
 *    a send to its peer), and for the last one nyx_list_remove, the hold's
 *    mark, the walk of the source slot's links upstream and free.
 * What both leave out: the log lines of the failure paths, the unlinked
 * divert's settlement (never timed), the drain, the host's other traverse
 * choices (they answer as the usual host's traverse: TRUE for an empty list,
 * stopping at the first 0), and the unknown or wrong direction handling (such
 * events are refused). Reservation and release are setup and never timed. */
#pragma once

#include "base_port.h"
#include "library_api.h"

namespace orvid_bench {

/* The floors' entry, which the benchmark executable finds with dlsym. */
struct FloorApis {
    LibraryApi fair;             /* the fair floor, pending_lock as the library takes it */
    LibraryApi fair_plain_mutex; /* the same with a plain pthread_mutex_lock */
    LibraryApi lean;             /* the lean floor */
};

} // namespace orvid_bench

extern "C" {
/* Defined by libppbase_bench_floors.so. */
typedef void (*orvid_bench_floor_apis_fn)(orvid_bench::FloorApis *apis);
#define ORVID_BENCH_FLOOR_APIS "orvid_bench_floor_apis"
}
