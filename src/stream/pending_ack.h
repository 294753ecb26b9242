/* The pending-ack protocol of a sink port: the records, how an
 * acknowledgement counts on them and unlists them, and the drain that drops
 * them with the port's last stream. A divert's own part (making its record,
 * listing it, sending, settling) is event/divert_record.h.
 *
 * A divert that arrives at a sink port and goes on to N linked ports makes
 * one record per buffer, told apart by (frame id, buffer index), with one
 * entry per send: the port it goes out of and the receiver it reaches (that
 * port's peer as the divert read it). A send is owed an answer when the host
 * was asked to make it, whatever the host answered, unless it was answered
 * in place; a send out of a port that has no peer right before it is not
 * made and owes nothing. The record's count is the number of sends still
 * owed. The port's pending_lock guards the list, its count and the records'
 * counts, flags and owed marks; it is never held while sending. What else a
 * send holds (the port, the receiver, the identity) is written by the divert
 * before it lists the record and only read after, and the divert's own note
 * of a send's answer is its alone: the divert reads them while sending
 * without the lock.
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
    Plain<nyx_port *> out_of;   /* the linked port it goes out of */
    Plain<nyx_port *> receiver; /* out_of's peer as read; NULL: not sent, never owed */
    Plain<uint32_t> identity;   /* the identity it goes under */
    Plain<bool> owed;           /* its answer is still owed; guarded by pending_lock */
    Plain<bool> no_answer;      /* the divert's note: answered in place, or not made */
};

/* The block a record lives in: the exported record first, so that the list
 * holds it and free() takes the whole block, then its sends. */
struct pending_record {
    base_pending_ack exported;
    Plain<int32_t> sends; /* made with the record, each send as it is added */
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
    pending_send *send = sends_of(record);
    for (pending_send *const end = send + record->sends.get(); send != end; send++)
        send->~pending_send();
    record->sends.~Plain<int32_t>();
    record->hold.~Atomic<uint32_t>();
    ::free(record);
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
        for (pending_send *const end = send + record->sends.get(); send != end; send++) {
            if (send->owed.get() &&
                (on == MatchOn::out_of ? send->out_of : send->receiver).get() == wanted) {
                send->owed.set(false);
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

/* Lowers the port's reserved count by one for a released stream and, with
 * the last one, drains its records. Gives the new count. Takes pending_lock. */
int32_t lower_reserved_count_and_drain(nyx_port *port) REQUIRES(host_lock(port))
    EXCLUDES(internal_of(port)->pending_lock);

} // namespace orvid
