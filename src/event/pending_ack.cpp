/* Looking up and unlisting pending-ack records; see pending_ack.h. */
#include "event/pending_ack.h"

int32_t base_port_match_pending_ack(void *data, void *user_data)
{
    const auto *record = static_cast<const base_pending_ack *>(data);
    const auto *key = static_cast<const base_pending_ack_key *>(user_data);
    return record->frame_id == key->frame_id && record->buf_idx == key->buf_idx ? NYX_TRUE
                                                                                : NYX_FALSE;
}

namespace orvid {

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
