/* The pending-ack records of a sink port and their drain; the protocol is
 * stated in pending_ack.h. */
#include "stream/pending_ack.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
};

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
    MatchOn on;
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

int32_t match_owing(void *data, void *user_data)
{
    auto *record = static_cast<base_pending_ack *>(data);
    auto *owing = static_cast<owing_key *>(user_data);
    if (!has_key(record, owing->key))
        return NYX_FALSE;
    owing->send = owing->on == MatchOn::out_of
                      ? owing_send<MatchOn::out_of>(record_of(record), owing->wanted)
                      : owing_send<MatchOn::receiver>(record_of(record), owing->wanted);
    return owing->send != nullptr ? NYX_TRUE : NYX_FALSE;
}

/* Counts one answer off the first record with the key owing a send whose
 * word `on` is wanted; gives the record or NULL. */
base_pending_ack *count_owing(base_port_private *priv, base_pending_ack_key key,
                              const nyx_port *wanted, MatchOn on)
{
    owing_key owing{key, wanted, on, nullptr};
    nyx_list *node = nyx_list_find_custom(priv->pending_acks, &owing, match_owing);
    if (node == nullptr)
        return nullptr;
    auto *record = static_cast<base_pending_ack *>(node->data);
    count_owed(record, owing.send);
    return record;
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
    return record;
}

void unlist(base_port_private *priv, base_pending_ack *record)
    REQUIRES(internal_of(priv)->pending_lock)
{
    priv->pending_acks = nyx_list_remove(priv->pending_acks, record);
    if (priv->pending_ack_count > 0)
        priv->pending_ack_count--;
}

/* The hold of the divert still sending with record, or NULL. */
divert_hold *hold_on(base_port_private *priv, const base_pending_ack *record)
    REQUIRES(internal_of(priv)->pending_lock)
{
    divert_hold *hold = internal_of(priv)->divert_holds;
    while (hold != nullptr && hold->record != record)
        hold = hold->next;
    return hold;
}

/* Unlists a record someone else than its divert ends, and tells whether it
 * is freed now: not while a divert holds it, which then learns its fate. */
bool unlist_for(base_port_private *priv, base_pending_ack *record, divert_hold::Fate fate)
    REQUIRES(internal_of(priv)->pending_lock)
{
    unlist(priv, record);
    divert_hold *hold = hold_on(priv, record);
    if (hold == nullptr)
        return true;
    hold->fate = fate;
    return false;
}

void release_hold(base_port_private *priv, divert_hold *hold)
    REQUIRES(internal_of(priv)->pending_lock)
{
    divert_hold **link = &internal_of(priv)->divert_holds;
    while (*link != hold)
        link = &(*link)->next;
    *link = hold->next;
}

/* Drops every record of the port; pending_lock is taken inside the port's
 * lock. A record a divert still holds is left to it. */
void drain_pending_acks(nyx_port *port) REQUIRES(host_lock(port))
    EXCLUDES(internal_of(port)->pending_lock)
{
    base_port_private *priv = port->port_private;
    MutexLock pending(internal_of(priv)->pending_lock);
    while (priv->pending_ack_count != 0 && priv->pending_acks != nullptr) {
        auto *record = static_cast<base_pending_ack *>(priv->pending_acks->data);
        const bool free_now = unlist_for(priv, record, divert_hold::Fate::dropped);
        /* Named as the release: this line belongs to it in the device log. */
        BASE_LOG(kUnreservePendingAckDropped, record->identity, record->frame_id, record->buf_idx,
                 priv->pending_ack_count);
        if (free_now)
            std::free(record);
    }
}

} // namespace

Listing list_pending_ack(base_port_private *priv, base_pending_ack_key key, uint32_t identity,
                         const LinkedPorts &sent_to, divert_hold *hold)
{
    pending_record *record = new_pending_record(key, identity, sent_to);
    if (record == nullptr)
        return Listing::no_memory;
    if (record->exported.ack_count == 0) {
        std::free(record);
        return Listing::nothing_owed;
    }
    MutexLock pending(internal_of(priv)->pending_lock);
    if (load_reserved_count(priv) == 0) {
        std::free(record);
        return Listing::no_streams;
    }
    nyx_list *listed = nyx_list_append(priv->pending_acks, &record->exported, nullptr, nullptr);
    if (listed == nullptr) {
        std::free(record);
        return Listing::no_node; /* the list is as it was: keep its head */
    }
    priv->pending_acks = listed;
    priv->pending_ack_count++;
    hold->record = &record->exported;
    hold->next = internal_of(priv)->divert_holds;
    internal_of(priv)->divert_holds = hold;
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
    base_pending_ack *record = count_owing(priv, key, arrival, MatchOn::out_of);
    if (record != nullptr)
        return record;
    const nyx_port *receiver = load_peer(arrival);
    return receiver != nullptr ? count_owing(priv, key, receiver, MatchOn::receiver) : nullptr;
}

bool unlist_completed(base_port_private *priv, base_pending_ack *record)
{
    return unlist_for(priv, record, divert_hold::Fate::completed_by_event);
}

Settled settle_divert_record(base_port_private *priv, divert_hold *hold, const LinkedPorts &sent_to,
                             bool dirty)
{
    release_hold(priv, hold);
    if (hold->fate == divert_hold::Fate::completed_by_event)
        return Settled::by_event;
    base_pending_ack *ack = hold->record;
    pending_send *send = sends_of(record_of(ack));
    for (const LinkedPort &linked : sent_to) {
        if (linked.owes_no_answer && send->out_of != nullptr)
            count_owed(ack, send);
        send++;
    }
    ack->buf_dirty = (ack->buf_dirty != 0 || dirty) ? 1 : 0;
    const bool listed = hold->fate == divert_hold::Fate::listed;
    if (ack->ack_count != 0)
        return listed ? Settled::owed_later : Settled::dropped_owing;
    if (listed)
        unlist(priv, ack);
    return Settled::in_place;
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
