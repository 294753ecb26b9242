/* Looking up and unlisting pending-ack records; see pending_ack.h. */
#include "event/pending_ack.h"

#include "common/mutex_lock.h"
#include "common/port_internal.h"
#include "common/port_record.h"

int32_t base_port_match_pending_ack(void *data, void *user_data)
{
    const auto *record = static_cast<const base_pending_ack *>(data);
    const auto *key = static_cast<const base_pending_ack_key *>(user_data);
    return record->frame_id == key->frame_id && record->buf_idx == key->buf_idx ? NYX_TRUE
                                                                                : NYX_FALSE;
}

namespace orvid {

Listing list_pending_ack(base_port_private *priv, base_pending_ack *record, uint32_t *generation)
{
    MutexLock pending(internal_of(priv)->pending_lock);
    /* Release lowers the count before it drains under this lock, so a port
     * seen with streams here will drain after this record is listed. */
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

} // namespace orvid
