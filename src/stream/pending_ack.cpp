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

/* One send of a record's buffer: while its answer is owed, the receiver it
 * reached (NULL for a port without a peer); once answered, kAnswered, which
 * no receiver is, so that a lookup compares one word per send. */
using pending_send = const nyx_port *;

const char answered_mark = 0;
const nyx_port *const kAnswered = reinterpret_cast<const nyx_port *>(&answered_mark);

/* The block a record lives in: the exported record first, so that the list
 * holds it and free() takes the whole block, then its sends, in the order
 * they were made (a receiver reached twice stands twice). */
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

/* The first send to receiver whose answer is still owed, or NULL. */
pending_send *owing_send(pending_record *record, const nyx_port *receiver)
{
    pending_send *send = sends_of(record);
    for (pending_send *const end = send + record->sends; send != end; send++) {
        if (*send == receiver)
            return send;
    }
    return nullptr;
}

void count_owed(base_pending_ack *ack, pending_send *send)
{
    *send = kAnswered;
    ack->ack_count--;
}

/* What match_awaiting looks for, and the send it found. */
struct awaiting_key {
    base_pending_ack_key key;
    const nyx_port *receiver;
    pending_send *send;
};

int32_t match_awaiting(void *data, void *user_data)
{
    auto *record = static_cast<base_pending_ack *>(data);
    auto *wanted = static_cast<awaiting_key *>(user_data);
    if (!has_key(record, wanted->key))
        return NYX_FALSE;
    wanted->send = owing_send(record_of(record), wanted->receiver);
    return wanted->send != nullptr ? NYX_TRUE : NYX_FALSE;
}

/* A record owing an answer for each send of sent_to, in their order. */
pending_record *new_pending_record(base_pending_ack_key key, uint32_t identity,
                                   const LinkedPorts &sent_to)
{
    const int32_t count = sent_to.size();
    auto *record = static_cast<pending_record *>(
        std::malloc(kSendsOffset + sizeof(pending_send) * static_cast<size_t>(count)));
    if (record == nullptr)
        return nullptr;
    record->exported = {key.frame_id, key.buf_idx, identity, count, 0};
    record->sends = count;
    pending_send *send = sends_of(record);
    for (const LinkedPort &linked : sent_to)
        *send++ = linked.receiver;
    return record;
}

/* Drops every record of the port; pending_lock is taken inside the port's
 * lock. */
void drain_pending_acks(nyx_port *port) REQUIRES(host_lock(port))
    EXCLUDES(internal_of(port)->pending_lock)
{
    base_port_private *priv = port->port_private;
    MutexLock pending(internal_of(priv)->pending_lock);
    internal_of(priv)->drain_generation++;
    while (priv->pending_ack_count != 0 && priv->pending_acks != nullptr) {
        auto *record = static_cast<base_pending_ack *>(priv->pending_acks->data);
        unlist_pending_ack(priv, record);
        /* Named as the release: this line belongs to it in the device log. */
        BASE_LOG(kUnreservePendingAckDropped, record->identity, record->frame_id, record->buf_idx,
                 priv->pending_ack_count);
        std::free(record);
    }
}

} // namespace

Listing list_pending_ack(base_port_private *priv, base_pending_ack_key key, uint32_t identity,
                         const LinkedPorts &sent_to, uint32_t *generation)
{
    pending_record *record = new_pending_record(key, identity, sent_to);
    if (record == nullptr)
        return Listing::no_memory;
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
    *generation = internal_of(priv)->drain_generation;
    return Listing::listed;
}

base_pending_ack *find_pending_ack(base_port_private *priv, base_pending_ack_key key)
{
    nyx_list *node = nyx_list_find_custom(priv->pending_acks, &key, base_port_match_pending_ack);
    return node ? static_cast<base_pending_ack *>(node->data) : nullptr;
}

base_pending_ack *count_awaited_answer(base_port_private *priv, base_pending_ack_key key,
                                       const nyx_port *receiver)
{
    if (receiver == nullptr)
        return nullptr;
    awaiting_key wanted{key, receiver, nullptr};
    nyx_list *node = nyx_list_find_custom(priv->pending_acks, &wanted, match_awaiting);
    if (node == nullptr)
        return nullptr;
    auto *record = static_cast<base_pending_ack *>(node->data);
    count_owed(record, wanted.send);
    return record;
}

base_pending_ack *count_in_place_answers(base_port_private *priv, base_pending_ack_key key,
                                         const LinkedPorts &sent_to)
{
    base_pending_ack *ack = find_pending_ack(priv, key);
    if (ack == nullptr)
        return nullptr;
    pending_record *record = record_of(ack);
    pending_send *send = sends_of(record);
    pending_send *const sends_end = send + record->sends;
    for (const LinkedPort &linked : sent_to) {
        const bool has_place = send != sends_end; /* a record of fewer sends is someone else's */
        if (linked.answered_in_place) {
            /* For the divert's own record the send answered is the one at
             * the same place, so it is looked at first. */
            const bool at_place = has_place && *send == linked.receiver;
            pending_send *owing = at_place ? send : owing_send(record, linked.receiver);
            if (owing != nullptr)
                count_owed(ack, owing);
        }
        if (has_place)
            send++;
    }
    return ack;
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
