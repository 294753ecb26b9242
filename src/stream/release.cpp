/* Releasing a stream on a port: the back-links in the linked ports' slots go,
 * the slot is cleared, and with the port's last stream its outstanding
 * divert acknowledgements are discarded without being sent.
 * Thread-safe: runs under the port's lock, which the host does not hold. */
#include <cstdlib>

#include "common/host_list.h"
#include "common/log.h"
#include "common/mutex_lock.h"
#include "common/port_record.h"
#include "stream/stream_ops.h"

namespace {

/* Drops every pending acknowledgement of the port. Called with the port's
 * lock held; takes pending_lock inside it. */
void drain_pending_acks(base_port_private *priv)
{
    orvid::MutexLock pending(priv->pending_lock);
    while (priv->pending_ack_count != 0 && priv->pending_acks != nullptr) {
        auto *record = static_cast<base_pending_ack *>(priv->pending_acks->data);
        priv->pending_acks = nyx_list_remove(priv->pending_acks, record);
        priv->pending_ack_count--;
        /* Named as the release: this line belongs to it in the device log. */
        BASE_LOG_INFO_AS("base_port_check_caps_unreserve", 350,
                         "pending ack, identity=%x, frame_id=%d, idx=%d, size:%d\n",
                         record->identity, record->frame_id, record->buf_idx,
                         priv->pending_ack_count);
        std::free(record);
    }
}

void clear_slot(base_port_stream_data *slot)
{
    nyx_list_free_list(slot->int_link_list);
    slot->stream_private = nullptr;
    slot->stream_info = nullptr;
    slot->int_link_list = nullptr;
    slot->int_link_count = 0;
}

} // namespace

nyx_boolean base_port_check_caps_unreserve(nyx_port *port, uint32_t identity)
{
    if (port == nullptr) {
        BASE_LOG_ERR(293, "failed");
        return NYX_FALSE;
    }
    orvid::MutexLock lock(port->lock);
    base_port_stream_data *slot = base_port_get_stream_data(port, identity);
    if (slot == nullptr) {
        BASE_LOG_ERR(304, "identity %x not present", identity);
        return NYX_FALSE;
    }
    if (slot->int_link_count >= 1 && slot->int_link_list != nullptr) {
        for (nyx_list *node = slot->int_link_list; node != nullptr; node = orvid::list_next(node)) {
            auto *linked = static_cast<nyx_port *>(node->data);
            base_port_stream_data *linked_slot = base_port_get_stream_data(linked, identity);
            if (linked_slot == nullptr) {
                lock.unlock();
                BASE_LOG_ERR(318, "failed");
                return NYX_FALSE;
            }
            nyx_list *back_link =
                nyx_list_find_custom(linked_slot->int_link_list, port, base_port_match_ptr);
            if (back_link != nullptr && back_link->data != nullptr) {
                linked_slot->int_link_list = nyx_list_remove(linked_slot->int_link_list, port);
                linked_slot->int_link_count--;
            }
        }
    }
    base_port_private *priv = orvid::private_of(port);
    const int32_t reserved = priv->reserved_count - 1;
    orvid::store_reserved_count(priv, reserved);
    if (reserved == 0)
        drain_pending_acks(priv);
    clear_slot(slot);
    if (reserved < 0) {
        BASE_LOG_ERR(363, "failed");
        return NYX_FALSE;
    }
    return NYX_TRUE;
}
