/* The pending-ack records of a sink port and their drain; the protocol is
 * stated in pending_ack.h. */
#include "stream/pending_ack.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/log_lines.h"
#include "common/mutex_lock.h"

namespace {

/* frame_id and buf_idx lead the record in the key's order, so that the two
 * words are compared as one. */
static_assert(offsetof(base_pending_ack, frame_id) == offsetof(base_pending_ack_key, frame_id) &&
              offsetof(base_pending_ack, buf_idx) == offsetof(base_pending_ack_key, buf_idx) &&
              sizeof(base_pending_ack_key) == sizeof(uint64_t));

bool has_key(const base_pending_ack *record, const base_pending_ack_key &key)
{
    uint64_t record_key;
    uint64_t wanted;
    std::memcpy(&record_key, record, sizeof record_key);
    std::memcpy(&wanted, &key, sizeof wanted);
    return record_key == wanted;
}

} // namespace

int32_t base_port_match_pending_ack(void *data, void *user_data)
{
    return has_key(static_cast<const base_pending_ack *>(data),
                   *static_cast<const base_pending_ack_key *>(user_data))
               ? NYX_TRUE
               : NYX_FALSE;
}

namespace orvid {

namespace {

/* One send of a record's buffer: the port it went out of and the receiver
 * it reached, while its answer is owed; both NULL once answered, or when
 * it was never owed, which no arrival port and no receiver is. */
struct pending_send {
    const nyx_port *out_of;
    const nyx_port *receiver;
};

/* The block a record lives in: the exported record first, so that the list
 * holds it and free() takes the whole block, then its sends, in the order
 * they were made. */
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

/* Marks one end of the hold and tells whether the other end came first, so
 * that the caller frees the record. seq_cst: each side's marking is ordered
 * after all it did with the record, and before the other side frees it. */
bool mark_hold_end(pending_record *record, uint32_t end)
{
    return (or_fetch(&record->hold, end, Order::seq_cst) & ~end) != 0;
}

constexpr size_t kSendsOffset = (sizeof(pending_record) + alignof(pending_send) - 1) /
                                alignof(pending_send) * alignof(pending_send);

pending_record *record_of(base_pending_ack *ack) { return reinterpret_cast<pending_record *>(ack); }

pending_send *sends_of(pending_record *record)
{
    return reinterpret_cast<pending_send *>(reinterpret_cast<char *>(record) + kSendsOffset);
}

void count_owed(base_pending_ack *ack, pending_send *send)
{
    *send = {nullptr, nullptr};
    ack->ack_count--;
}

/* Which of a send's two words an answer is matched on. */
enum class MatchOn { out_of, receiver };

/* What match_owing looks for, and the send it found. */
struct owing_key {
    base_pending_ack_key key;
    const nyx_port *wanted;
    pending_send *send;
};

template <MatchOn on> pending_send *owing_send(pending_record *record, const nyx_port *wanted)
{
    pending_send *send = sends_of(record);
    for (pending_send *const end = send + record->sends; send != end; send++) {
        if ((on == MatchOn::out_of ? send->out_of : send->receiver) == wanted)
            return send;
    }
    return nullptr;
}

template <MatchOn on> int32_t match_owing(void *data, void *user_data)
{
    auto *record = static_cast<base_pending_ack *>(data);
    auto *owing = static_cast<owing_key *>(user_data);
    if (!has_key(record, owing->key))
        return NYX_FALSE;
    owing->send = owing_send<on>(record_of(record), owing->wanted);
    return owing->send != nullptr ? NYX_TRUE : NYX_FALSE;
}

/* Counts one answer off the first record with the key owing a send whose
 * word `on` is wanted; gives the record or NULL. */
template <MatchOn on>
base_pending_ack *count_owing(base_port_private *priv, base_pending_ack_key key,
                              const nyx_port *wanted)
{
    owing_key owing{key, wanted, nullptr};
    nyx_list *node = nyx_list_find_custom(priv->pending_acks, &owing, match_owing<on>);
    if (node == nullptr)
        return nullptr;
    auto *record = static_cast<base_pending_ack *>(node->data);
    count_owed(record, owing.send);
    return record;
}

void free_record(pending_record *record)
{
    record->hold.~Atomic<uint32_t>();
    std::free(record);
}

/* A record owing an answer for each send of sent_to that reaches someone,
 * in their order. */
pending_record *new_pending_record(base_pending_ack_key key, uint32_t identity,
                                   const LinkedPorts &sent_to)
{
    const int32_t count = sent_to.size();
    auto *record = static_cast<pending_record *>(
        std::malloc(kSendsOffset + sizeof(pending_send) * static_cast<size_t>(count)));
    if (record == nullptr)
        return nullptr;
    int32_t owed = 0;
    pending_send *send = sends_of(record);
    for (const LinkedPort &linked : sent_to) {
        const bool reaches = linked.receiver != nullptr;
        *send++ = reaches ? pending_send{linked.port, linked.receiver} : pending_send{};
        owed += reaches ? 1 : 0;
    }
    record->exported = {key.frame_id, key.buf_idx, identity, owed, 0};
    record->sends = count;
    new (&record->hold) Atomic<uint32_t>();
    return record;
}

void unlist(base_port_private *priv, base_pending_ack *record)
    REQUIRES(internal_of(priv)->pending_lock)
{
    priv->pending_acks = nyx_list_remove(priv->pending_acks, record);
    if (priv->pending_ack_count > 0)
        priv->pending_ack_count--;
}

/* Drops every record of the port; pending_lock is taken inside the port's
 * lock. A record its divert still holds is left to it to free. */
void drain_pending_acks(nyx_port *port) REQUIRES(host_lock(port))
    EXCLUDES(internal_of(port)->pending_lock)
{
    base_port_private *priv = port->port_private;
    MutexLock pending(internal_of(priv)->pending_lock);
    while (priv->pending_ack_count != 0 && priv->pending_acks != nullptr) {
        auto *record = static_cast<base_pending_ack *>(priv->pending_acks->data);
        unlist(priv, record);
        /* Named as the release: this line belongs to it in the device log. */
        BASE_LOG(kUnreservePendingAckDropped, record->identity, record->frame_id, record->buf_idx,
                 priv->pending_ack_count);
        if (mark_hold_end(record_of(record), kDroppedByDrain))
            free_record(record_of(record));
    }
}

} // namespace

void free_pending_ack(base_pending_ack *record) { free_record(record_of(record)); }

Listing list_pending_ack(base_port_private *priv, base_pending_ack_key key, uint32_t identity,
                         const LinkedPorts &sent_to, base_pending_ack **listed_record)
{
    pending_record *record = new_pending_record(key, identity, sent_to);
    if (record == nullptr)
        return Listing::no_memory;
    if (record->exported.ack_count == 0) {
        free_record(record);
        return Listing::nothing_owed;
    }
    MutexLock pending(internal_of(priv)->pending_lock);
    if (load_reserved_count(priv) == 0) {
        free_record(record);
        return Listing::no_streams;
    }
    nyx_list *listed = nyx_list_append(priv->pending_acks, &record->exported, nullptr, nullptr);
    if (listed == nullptr) {
        free_record(record);
        return Listing::no_node; /* the list is as it was: keep its head */
    }
    priv->pending_acks = listed;
    priv->pending_ack_count++;
    *listed_record = &record->exported;
    return Listing::listed;
}

base_pending_ack *find_pending_ack(base_port_private *priv, base_pending_ack_key key)
{
    nyx_list *node = nyx_list_find_custom(priv->pending_acks, &key, base_port_match_pending_ack);
    return node ? static_cast<base_pending_ack *>(node->data) : nullptr;
}

base_pending_ack *count_arrived_answer(base_port_private *priv, base_pending_ack_key key,
                                       const nyx_port *arrival)
{
    base_pending_ack *record = count_owing<MatchOn::out_of>(priv, key, arrival);
    if (record != nullptr)
        return record;
    const nyx_port *receiver = load_peer(arrival);
    return receiver != nullptr ? count_owing<MatchOn::receiver>(priv, key, receiver) : nullptr;
}

bool unlist_completed(base_port_private *priv, base_pending_ack *record)
{
    unlist(priv, record);
    return mark_hold_end(record_of(record), kCompletedByEvent);
}

Settled settle_divert_record(base_port_private *priv, base_pending_ack *ack,
                             const LinkedPorts &sent_to, bool dirty)
{
    pending_record *record = record_of(ack);
    /* Relaxed: the other ends are marked under pending_lock, held here. */
    const uint32_t ended = load(&record->hold, Order::relaxed);
    if ((ended & kCompletedByEvent) != 0)
        return Settled::by_event;
    pending_send *send = sends_of(record);
    for (const LinkedPort &linked : sent_to) {
        if (linked.owes_no_answer && send->out_of != nullptr)
            count_owed(ack, send);
        send++;
    }
    ack->buf_dirty = (ack->buf_dirty != 0 || dirty) ? 1 : 0;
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

bool release_unsettled(base_pending_ack *record)
{
    return !mark_hold_end(record_of(record), kReleasedByDivert);
}

int32_t lower_reserved_count_and_drain(nyx_port *port)
{
    base_port_private *priv = port->port_private;
    const int32_t reserved = priv->reserved_count - 1;
    store_reserved_count(priv, reserved);
    if (reserved == 0)
        drain_pending_acks(port);
    return reserved;
}

} // namespace orvid
