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
