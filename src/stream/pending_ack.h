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
 * pending_lock guards the list, its count and the records' counts, flags and
 * owed marks; it is never held while sending. What else a send holds (the
 * port, the receiver, the identity, the partings count read before the
 * peer) is written by the divert before it lists the record and only read
 * after, and the divert's own note of a send's in-place answer is its alone:
 * the divert reads them while sending without the lock.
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

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <new>

#include "base_port.h"
#include "common/host_list.h"
#include "common/mutex_lock.h"
#include "common/port_internal.h"
#include "common/port_record.h"
#include "common/spinning_lock.h"

struct base_pending_ack_key {
    int32_t frame_id;
    int32_t buf_idx;
};

/* Matcher for nyx_list_find_custom: the record has the key user_data points to. */
int32_t base_port_match_pending_ack(void *data, void *user_data);

namespace orvid {

/* frame_id and buf_idx lead the record in the key's order, so that the two
 * words are compared as one. */
static_assert(offsetof(base_pending_ack, frame_id) == offsetof(base_pending_ack_key, frame_id) &&
              offsetof(base_pending_ack, buf_idx) == offsetof(base_pending_ack_key, buf_idx) &&
              sizeof(base_pending_ack_key) == sizeof(uint64_t));

inline bool has_key(const base_pending_ack *record, const base_pending_ack_key &key)
{
    uint64_t record_key;
    uint64_t wanted;
    __builtin_memcpy(&record_key, record, sizeof record_key);
    __builtin_memcpy(&wanted, &key, sizeof wanted);
    return record_key == wanted;
}

/* One send of a record's buffer, in the order the divert makes them. */
struct pending_send {
    nyx_port *out_of;   /* the linked port it goes out of */
    nyx_port *receiver; /* out_of's peer as read; NULL: not sent, never owed */
    uint32_t identity;  /* the identity it goes under */
    uint32_t partings;  /* out_of's partings count, read before its peer */
    bool owed;          /* its answer is still owed; guarded by pending_lock */
    bool no_answer;     /* the divert's note: answered in place, or reached no one */
};

/* The block a record lives in: the exported record first, so that the list
 * holds it and free() takes the whole block, then its sends. */
struct pending_record {
    base_pending_ack exported;
    int32_t sends;
    /* The ends of the divert's hold, one bit each: marked by the divert
     * when it has settled, and by whoever unlists the record first. */
    Atomic<uint32_t> hold;
};

constexpr uint32_t kReleasedByDivert = 1;
constexpr uint32_t kCompletedByEvent = 2;
constexpr uint32_t kDroppedByDrain = 4;

constexpr size_t kSendsOffset = (sizeof(pending_record) + alignof(pending_send) - 1) /
                                alignof(pending_send) * alignof(pending_send);

inline pending_record *record_of(base_pending_ack *ack)
{
    return reinterpret_cast<pending_record *>(ack);
}

inline pending_send *sends_of(pending_record *record)
{
    return reinterpret_cast<pending_send *>(reinterpret_cast<char *>(record) + kSendsOffset);
}

/* Marks one end of the hold and tells whether the other end came first, so
 * that the caller frees the record. seq_cst: each side's marking is ordered
 * after all it did with the record, and before the other side frees it. */
inline bool mark_hold_end(pending_record *record, uint32_t end)
{
    return (or_fetch(&record->hold, end, Order::seq_cst) & ~end) != 0;
}

inline void free_pending_ack(base_pending_ack *ack)
{
    pending_record *record = record_of(ack);
    record->hold.~Atomic<uint32_t>();
    ::free(record);
}

/* A record for a buffer about to go out of at most `most` linked ports, with
 * no send yet, held by its divert; NULL without memory. Freed with
 * free_pending_ack, listed or not. */
inline pending_record *new_pending_record(base_pending_ack_key key, uint32_t identity,
                                          uint32_t most)
{
    auto *record =
        static_cast<pending_record *>(::malloc(kSendsOffset + sizeof(pending_send) * most));
    if (record == nullptr)
        return nullptr;
    record->exported = {key.frame_id, key.buf_idx, identity, 0, 0};
    record->sends = 0;
    new (&record->hold) Atomic<uint32_t>();
    return record;
}

/* Whether the record has a send out of port yet: a port linked over two
 * slots is sent to once. */
inline bool sends_out_of(pending_record *record, const nyx_port *port)
{
    const pending_send *send = sends_of(record);
    for (const pending_send *const end = send + record->sends; send != end; send++) {
        if (send->out_of == port)
            return true;
    }
    return false;
}

/* Adds the send out of port under identity, owed when port has a peer now:
 * the partings count is read before the peer, for parted_since. At most the
 * `most` sends the record was made for. */
inline void add_send(pending_record *record, nyx_port *port, uint32_t identity)
{
    const uint32_t partings = load_peer_partings(port);
    nyx_port *receiver = load_peer(port);
    sends_of(record)[record->sends++] = {port, receiver, identity, partings, receiver != nullptr,
                                         false};
    record->exported.ack_count += receiver != nullptr ? 1 : 0;
}

enum class Listing {
    listed,
    no_streams, /* the port holds no stream any more: no drain would drop it */
    no_node,    /* the host could not make the list node */
};

/* Lists a record owing at least one answer at a sink port, before its first
 * send. Anything but listed leaves the list and its count as they were, and
 * the record to the caller to free. */
inline Listing list_pending_ack(base_port_private *priv, pending_record *record)
    EXCLUDES(internal_of(priv)->pending_lock)
{
    MutexLock pending(internal_of(priv)->pending_lock);
    if (load_reserved_count(priv) == 0)
        return Listing::no_streams;
    nyx_list *listed = nyx_list_append(priv->pending_acks, &record->exported, nullptr, nullptr);
    if (listed == nullptr)
        return Listing::no_node; /* the list is as it was: keep its head */
    priv->pending_acks = listed;
    priv->pending_ack_count++;
    return Listing::listed;
}

/* The first record with the key, or NULL. */
base_pending_ack *find_pending_ack(base_port_private *priv, base_pending_ack_key key)
    REQUIRES(internal_of(priv)->pending_lock);

/* Which of a send's two ports an answer is matched on. */
enum class MatchOn { out_of, receiver };

/* Counts one answer off the first record with the key owing a send whose
 * port `on` is wanted, in one walk of the list; gives the record or NULL. */
template <MatchOn on>
inline base_pending_ack *count_first_owing(base_port_private *priv, base_pending_ack_key key,
                                           const nyx_port *wanted)
    REQUIRES(internal_of(priv)->pending_lock)
{
    for (const nyx_list *node = priv->pending_acks; node != nullptr; node = list_next(node)) {
        auto *ack = static_cast<base_pending_ack *>(read_node(node)->data);
        if (!has_key(ack, key))
            continue;
        pending_record *record = record_of(ack);
        pending_send *send = sends_of(record);
        for (pending_send *const end = send + record->sends; send != end; send++) {
            if (send->owed && (on == MatchOn::out_of ? send->out_of : send->receiver) == wanted) {
                send->owed = false;
                ack->ack_count--;
                return ack;
            }
        }
    }
    return nullptr;
}

/* The fallback of count_arrived_answer: the first record with the key that
 * owes a send to arrival's peer (read here), counted; or NULL. */
base_pending_ack *count_answer_to_peer(base_port_private *priv, base_pending_ack_key key,
                                       const nyx_port *arrival)
    REQUIRES(internal_of(priv)->pending_lock) __attribute__((noinline));

/* Counts an acknowledgement that arrived at source port arrival off the
 * first record with the key that owes a send out of it, else off the first
 * that owes one to arrival's peer; gives that record, or NULL, counting
 * nothing, when none does. Reads arrival's peer only for the second. */
inline base_pending_ack *count_arrived_answer(base_port_private *priv, base_pending_ack_key key,
                                              const nyx_port *arrival)
    REQUIRES(internal_of(priv)->pending_lock)
{
    base_pending_ack *record = count_first_owing<MatchOn::out_of>(priv, key, arrival);
    return record != nullptr ? record : count_answer_to_peer(priv, key, arrival);
}

inline void unlist(base_port_private *priv, base_pending_ack *record)
    REQUIRES(internal_of(priv)->pending_lock)
{
    priv->pending_acks = nyx_list_remove(priv->pending_acks, record);
    if (priv->pending_ack_count > 0)
        priv->pending_ack_count--;
}

/* Takes a record whose count an acknowledgement brought to 0 off the list,
 * and tells whether the caller frees it now: not while its divert has yet to
 * settle, which learns from the record that it was completed and frees it. */
inline bool unlist_completed(base_port_private *priv, base_pending_ack *record)
    REQUIRES(internal_of(priv)->pending_lock)
{
    unlist(priv, record);
    return mark_hold_end(record_of(record), kCompletedByEvent);
}

/* What the settlement of a divert's own record found. */
enum class Settled {
    owed_later,    /* answers are still owed by event: the record stays listed */
    in_place,      /* nothing more is owed: acknowledged in place */
    by_event,      /* the last answer came by event during the sends */
    dropped_owing, /* the drain took it while answers were owed */
};

/* Settles the divert's own record after its sends: counts off each send it
 * noted (answered in place, or reached no one) whose answer is still owed,
 * once; all of them at once when every owed send was noted. Merges dirty
 * into the record's flag and ends the hold; unlists it when nothing more is
 * owed. Every result but owed_later leaves the record unlisted for the
 * caller to free. */
inline Settled settle_divert_record(base_port_private *priv, pending_record *record,
                                    bool every_send_noted, bool dirty)
    REQUIRES(internal_of(priv)->pending_lock)
{
    base_pending_ack *ack = &record->exported;
    /* Relaxed: the other ends are marked under pending_lock, held here. */
    const uint32_t ended = load(&record->hold, Order::relaxed);
    if ((ended & kCompletedByEvent) != 0)
        return Settled::by_event;
    if (every_send_noted) {
        ack->ack_count = 0;
    } else {
        pending_send *send = sends_of(record);
        for (pending_send *const end = send + record->sends; send != end; send++) {
            if (send->no_answer && send->owed) {
                send->owed = false;
                ack->ack_count--;
            }
        }
    }
    if (dirty)
        ack->buf_dirty = 1; /* the record's flag is 0 or 1 */
    const bool listed = (ended & kDroppedByDrain) == 0;
    if (ack->ack_count == 0) {
        if (listed)
            unlist(priv, ack);
        return Settled::in_place;
    }
    if (!listed)
        return Settled::dropped_owing;
    mark_hold_end(record, kReleasedByDivert);
    return Settled::owed_later;
}

/* Ends the divert's hold on a record none of whose sends it noted, without
 * pending_lock: true while it stays owed by event; false when an
 * acknowledgement completed it or the drain dropped it meanwhile, and the
 * caller frees it. */
inline bool release_unsettled(pending_record *record)
{
    return !mark_hold_end(record, kReleasedByDivert);
}

/* Lowers the port's reserved count by one for a released stream and, with
 * the last one, drains its records. Gives the new count. Takes pending_lock. */
int32_t lower_reserved_count_and_drain(nyx_port *port) REQUIRES(host_lock(port))
    EXCLUDES(internal_of(port)->pending_lock);

} // namespace orvid
