/* The pending-ack records' slower paths: the lookup by key, the answer
 * matched on its receiver, and the drain with a port's last stream; the
 * protocol and the fast paths are in pending_ack.h. */
#include "stream/pending_ack.h"

#include "common/log_lines.h"

int32_t base_port_match_pending_ack(void *data, void *user_data)
{
    return orvid::has_key(static_cast<const base_pending_ack *>(data),
                          *static_cast<const base_pending_ack_key *>(user_data))
               ? NYX_TRUE
               : NYX_FALSE;
}

namespace orvid {

namespace {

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
            free_pending_ack(record);
    }
}

} // namespace

base_pending_ack *find_pending_ack(base_port_private *priv, base_pending_ack_key key)
{
    nyx_list *node = nyx_list_find_custom(priv->pending_acks, &key, base_port_match_pending_ack);
    return node ? static_cast<base_pending_ack *>(node->data) : nullptr;
}

base_pending_ack *count_answer_to_peer(base_port_private *priv, base_pending_ack_key key,
                                       const nyx_port *arrival)
{
    const nyx_port *receiver = load_peer(arrival);
    return receiver != nullptr ? count_first_owing<MatchOn::receiver>(priv, key, receiver)
                               : nullptr;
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
