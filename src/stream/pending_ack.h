/* The pending-ack protocol of a sink port, whole: listing, counting and
 * unlisting the records, and the drain that drops them with the port's last
 * stream.
 *
 * A divert that arrives at a sink port and goes on to N linked ports makes
 * one record per buffer, told apart by (frame id, buffer index), with one
 * entry per send: the port it goes out of and the receiver it reaches (that
 * port's peer as the divert read it). A send is owed an answer only when it
 * reaches someone: out of a port with no peer it is not made, and one whose
 * peer was parted during it while the host answered FALSE reached no one.
 * The record's count is the number of sends still owed. The port's
 * pending_lock guards the list, its count and the records; it is never held
 * while sending.
 *  - A divert lists its record before its first send, so that an
 *    acknowledgement given during a send finds it, and only while the port
 *    holds a stream (reserved_count read under pending_lock).
 *  - An acknowledgement is the answer of a send out of the source port it
 *    arrives at, whatever that port's peer is now; failing one, of a send to
 *    the same receiver out of another linked port (a receiver reached twice
 *    answers twice through its one peer). An answer given in place is the
 *    answer of the send it was given during, on the divert's own record.
 *  - The record stays its divert's until the divert has settled the answers
 *    given in place: an acknowledgement that completes it meanwhile, or the
 *    drain, unlists it and leaves it to the divert to free, and the divert
 *    ends its hold, under pending_lock or, when it has nothing to settle,
 *    without it. Each side marks the record's hold word; whoever marks it
 *    second frees the record.
 *  - Release stores the lowered reserved_count before it takes pending_lock
 *    to drain. A divert listing at the same time either sees no stream and
 *    lists nothing, or lists first and is drained: no record outlives the
 *    port's last stream. The drain unlists every record without sending,
 *    and stops where the count and the list disagree rather than run off
 *    either. */
#pragma once

#include "base_port.h"
#include "common/port_internal.h"
#include "common/port_record.h"
#include "stream/linked_ports.h"

struct base_pending_ack_key {
    int32_t frame_id;
    int32_t buf_idx;
};

/* Matcher for nyx_list_find_custom: the record has the key user_data points to. */
int32_t base_port_match_pending_ack(void *data, void *user_data);

namespace orvid {

enum class Listing {
    listed,
    nothing_owed, /* no port sent to has a peer: no record, nothing to send */
    no_memory,    /* the record could not be allocated */
    no_streams,   /* the port holds no stream any more: no drain would drop it */
    no_node,      /* the host could not make the list node */
};

/* Makes a record for a buffer about to be sent out of each of sent_to that
 * has a peer, owing one answer per such send, and lists it at a sink port,
 * held by its divert (*record). Allocated before pending_lock is taken,
 * freed with free() like every listed record. Anything but listed leaves
 * nothing allocated and the list and its count as they were. */
Listing list_pending_ack(base_port_private *priv, base_pending_ack_key key, uint32_t identity,
                         const LinkedPorts &sent_to, base_pending_ack **record)
    EXCLUDES(internal_of(priv)->pending_lock);

/* Frees a record list_pending_ack made. */
void free_pending_ack(base_pending_ack *record);

/* The first record with the key, or NULL. */
base_pending_ack *find_pending_ack(base_port_private *priv, base_pending_ack_key key)
    REQUIRES(internal_of(priv)->pending_lock);

/* Counts an acknowledgement that arrived at source port arrival off the
 * first record with the key that owes a send out of it, else off the first
 * that owes one to arrival's peer; gives that record, or NULL, counting
 * nothing, when none does. Reads arrival's peer only for the second. */
base_pending_ack *count_arrived_answer(base_port_private *priv, base_pending_ack_key key,
                                       const nyx_port *arrival)
    REQUIRES(internal_of(priv)->pending_lock);

/* Takes a record whose count an acknowledgement brought to 0 off the list,
 * and tells whether the caller frees it now: not while its divert has yet to
 * settle, which learns from the record that it was completed and frees it. */
bool unlist_completed(base_port_private *priv, base_pending_ack *record)
    REQUIRES(internal_of(priv)->pending_lock);

/* What the settlement of a divert's own record found. */
enum class Settled {
    owed_later,    /* answers are still owed by event: the record stays listed */
    in_place,      /* nothing more is owed: acknowledged in place */
    by_event,      /* the last answer came by event during the sends */
    dropped_owing, /* the drain took it while answers were owed */
};

/* Settles the divert's own record after its sends: counts off each send of
 * sent_to (in the record's order) answered in place or that reached no one,
 * once, merges dirty into the record's flag, and ends the hold. Unlists it
 * when nothing more is owed. Every result but owed_later leaves the record
 * unlisted for the caller to free. */
Settled settle_divert_record(base_port_private *priv, base_pending_ack *record,
                             const LinkedPorts &sent_to, bool dirty)
    REQUIRES(internal_of(priv)->pending_lock);

/* Ends the divert's hold on a record none of whose sends was answered in
 * place or reached no one, without pending_lock: true while it stays owed
 * by event; false when an acknowledgement completed it or the drain dropped
 * it meanwhile, and the caller frees it. */
bool release_unsettled(base_pending_ack *record);

/* Lowers the port's reserved count by one for a released stream and, with
 * the last one, drains its records. Gives the new count. Takes pending_lock. */
int32_t lower_reserved_count_and_drain(nyx_port *port) REQUIRES(host_lock(port))
    EXCLUDES(internal_of(port)->pending_lock);

} // namespace orvid
