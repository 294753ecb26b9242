/* The pending-ack protocol of a sink port, whole: listing, finding and
 * unlisting the records, and the drain that drops them with the port's last
 * stream.
 *
 * A divert that arrives at a sink port and goes on to N linked ports owes N
 * acknowledgements; one record per buffer, told apart by (frame id, buffer
 * index), counts those still owed, and beside it how many each receiver (the
 * downstream port a send reached: the peer of the linked port it went out
 * of) still owes, so that one receiver answering twice cannot stand in for
 * another. The port's pending_lock guards the list, its count, the records'
 * counts and the drain generation; it is never held while sending.
 *  - A divert lists its record before its first send, so that an
 *    acknowledgement given during a send finds it. It lists only while the
 *    port holds a stream (reserved_count read under pending_lock), and keeps
 *    the drain generation of that moment.
 *  - Whoever counts the last acknowledgement off a record (the divert
 *    settling the answers given in place, or an acknowledgement event)
 *    unlists it under pending_lock and frees it after.
 *  - Release stores the lowered reserved_count before it takes pending_lock
 *    to drain. A divert listing at the same time either sees no stream and
 *    lists nothing, or lists first and is drained: no record outlives the
 *    port's last stream. The drain unlists and frees every record without
 *    sending, raises the drain generation, and stops where the count and the
 *    list disagree rather than run off either.
 *  - A divert that finds its record gone when it settles tells by the
 *    generation whether the drain dropped it (nothing will acknowledge the
 *    buffer now) or an acknowledgement completed it during the sends. */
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
    no_memory,  /* the record could not be allocated */
    no_streams, /* the port holds no stream any more: no drain would drop it */
    no_node,    /* the host could not make the list node */
};

/* Makes a record for a buffer about to be sent once to each of sent_to,
 * owing one answer per send (a receiver reached twice owes two; a send out
 * of a port without a peer stays owed until the drain), and lists it at a
 * sink port; gives the port's drain generation at that moment. Allocated
 * before pending_lock is taken, freed with free() like every listed record.
 * Anything but listed leaves nothing allocated and the list and its count as
 * they were. */
Listing list_pending_ack(base_port_private *priv, base_pending_ack_key key, uint32_t identity,
                         const LinkedPorts &sent_to, uint32_t *generation)
    EXCLUDES(internal_of(priv)->pending_lock);

/* The first record with the key, or NULL. */
base_pending_ack *find_pending_ack(base_port_private *priv, base_pending_ack_key key)
    REQUIRES(internal_of(priv)->pending_lock);

/* Counts one answer of receiver off the first record with the key that
 * still awaits one from it, and gives that record; NULL, counting nothing,
 * when none does. A NULL receiver is awaited by no record: a send out of a
 * port without a peer is never answered by event. */
base_pending_ack *count_awaited_answer(base_port_private *priv, base_pending_ack_key key,
                                       const nyx_port *receiver)
    REQUIRES(internal_of(priv)->pending_lock);

/* Counts the answers given in place to the sends of sent_to (those marked
 * answered_in_place) off the first record with the key, each as the answer
 * of the receiver it was sent to; one the record no longer awaits (its
 * receiver answered by event during the send) counts nothing. Gives that
 * record, or NULL when there is none. */
base_pending_ack *count_in_place_answers(base_port_private *priv, base_pending_ack_key key,
                                         const LinkedPorts &sent_to)
    REQUIRES(internal_of(priv)->pending_lock);

/* Takes the record off the port's list; the caller frees it. */
inline void unlist_pending_ack(base_port_private *priv, base_pending_ack *record)
    REQUIRES(internal_of(priv)->pending_lock)
{
    priv->pending_acks = nyx_list_remove(priv->pending_acks, record);
    if (priv->pending_ack_count > 0)
        priv->pending_ack_count--;
}

/* Whether the port drained since the generation list_pending_ack gave. */
inline bool drained_since(base_port_private *priv, uint32_t generation)
    REQUIRES(internal_of(priv)->pending_lock)
{
    return generation != internal_of(priv)->drain_generation;
}

/* Lowers the port's reserved count by one for a released stream and, with
 * the last one, drains its records. Gives the new count. Takes pending_lock. */
int32_t lower_reserved_count_and_drain(nyx_port *port) REQUIRES(host_lock(port))
    EXCLUDES(internal_of(port)->pending_lock);

} // namespace orvid
