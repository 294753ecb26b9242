/* The pending-ack records of a sink port and their drain; the protocol is
 * stated in pending_ack.h. */
#include "stream/pending_ack.h"

#include <cstdlib>

#include "common/log_lines.h"
#include "common/mutex_lock.h"

int32_t base_port_match_pending_ack(void *data, void *user_data)
{
    const auto *record = static_cast<const base_pending_ack *>(data);
    const auto *key = static_cast<const base_pending_ack_key *>(user_data);
    return record->frame_id == key->frame_id && record->buf_idx == key->buf_idx ? NYX_TRUE
                                                                                : NYX_FALSE;
}

namespace orvid {

namespace {

/* The block a record lives in: the exported record first, so that the list
 * holds it and free() takes the whole block, then the receivers that still
 * owe an answer, one per unanswered send (a receiver reached twice stands
 * twice, a send out of a port without a peer as NULL). */
struct pending_record {
    base_pending_ack exported;
    int32_t owing; /* receivers that follow; kept equal to exported.ack_count */
};

using receiver_ptr = const nyx_port *;

constexpr size_t kReceiversOffset = (sizeof(pending_record) + alignof(receiver_ptr) - 1) /
                                    alignof(receiver_ptr) * alignof(receiver_ptr);

pending_record *record_of(base_pending_ack *ack) { return reinterpret_cast<pending_record *>(ack); }

receiver_ptr *receivers_of(pending_record *record)
{
    return reinterpret_cast<receiver_ptr *>(reinterpret_cast<char *>(record) + kReceiversOffset);
}

/* Where receiver stands among those still owing, or -1. */
int32_t owing_index(pending_record *record, const nyx_port *receiver)
{
    const receiver_ptr *receivers = receivers_of(record);
    for (int32_t i = 0; i < record->owing; i++) {
        if (receivers[i] == receiver)
            return i;
    }
    return -1;
}

struct awaiting_key {
    base_pending_ack_key key;
    const nyx_port *receiver;
};

int32_t match_awaiting(void *data, void *user_data)
{
    auto *wanted = static_cast<awaiting_key *>(user_data);
    return base_port_match_pending_ack(data, &wanted->key) &&
                   owing_index(record_of(static_cast<base_pending_ack *>(data)),
                               wanted->receiver) >= 0
               ? NYX_TRUE
               : NYX_FALSE;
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

base_pending_ack *new_pending_ack(base_pending_ack_key key, uint32_t identity,
                                  const LinkedPorts &sent_to)
{
    const size_t size = kReceiversOffset + sizeof(receiver_ptr) * sent_to.size();
    auto *record = static_cast<pending_record *>(std::malloc(size));
    if (record == nullptr)
        return nullptr;
    record->exported = {key.frame_id, key.buf_idx, identity, sent_to.size(), 0};
    record->owing = 0;
    receiver_ptr *receivers = receivers_of(record);
    sent_to.for_each(
        [&](const LinkedPort &linked) { receivers[record->owing++] = linked.receiver; });
    return &record->exported;
}

Listing list_pending_ack(base_port_private *priv, base_pending_ack *record, uint32_t *generation)
{
    MutexLock pending(internal_of(priv)->pending_lock);
    if (load_reserved_count(priv) == 0)
        return Listing::no_streams;
    nyx_list *listed = nyx_list_append(priv->pending_acks, record, nullptr, nullptr);
    if (listed == nullptr)
        return Listing::no_node; /* the list is as it was: keep its head */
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

base_pending_ack *find_awaiting(base_port_private *priv, base_pending_ack_key key,
                                const nyx_port *receiver)
{
    if (receiver == nullptr)
        return nullptr;
    awaiting_key wanted{key, receiver};
    nyx_list *node = nyx_list_find_custom(priv->pending_acks, &wanted, match_awaiting);
    return node ? static_cast<base_pending_ack *>(node->data) : nullptr;
}

bool count_answer(base_pending_ack *ack, const nyx_port *receiver)
{
    pending_record *record = record_of(ack);
    const int32_t index = owing_index(record, receiver);
    if (index < 0)
        return false;
    receiver_ptr *receivers = receivers_of(record);
    receivers[index] = receivers[--record->owing]; /* the order does not matter */
    ack->ack_count--;
    return true;
}

void unlist_pending_ack(base_port_private *priv, base_pending_ack *record)
{
    priv->pending_acks = nyx_list_remove(priv->pending_acks, record);
    if (priv->pending_ack_count > 0)
        priv->pending_ack_count--;
}

bool drained_since(base_port_private *priv, uint32_t generation)
{
    return generation != internal_of(priv)->drain_generation;
}

int32_t lower_reserved_count(nyx_port *port)
{
    base_port_private *priv = port->port_private;
    const int32_t reserved = priv->reserved_count - 1;
    store_reserved_count(priv, reserved);
    if (reserved == 0)
        drain_pending_acks(port);
    return reserved;
}

} // namespace orvid
