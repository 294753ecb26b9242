/* The fair floors' event paths (see fair_floor.h): forwarding, divert with
 * its settlement, and acknowledgement, with no guard against reconfiguration. */
#include <cstdlib>

#include "common/spinning_lock.h"
#include "fair_floor.h"

namespace orvid_bench {
namespace {

nyx_list *next_node(const nyx_list *node)
{
    return node->next_count != 0 ? node->next[0] : nullptr;
}

int32_t send_to_peer(void *port, void *event)
{
    return nyx_port_send_event_to_peer(static_cast<nyx_port *>(port),
                                       static_cast<nyx_event *>(event));
}

struct AckKey {
    int32_t frame_id;
    int32_t buf_idx;
};

int32_t match_key(void *record, void *key)
{
    const auto *pending = static_cast<const base_pending_ack *>(record);
    const auto *wanted = static_cast<const AckKey *>(key);
    return pending->frame_id == wanted->frame_id && pending->buf_idx == wanted->buf_idx;
}

int32_t forward(nyx_port *port, nyx_event *event)
{
    base_port_stream_data *slot = fair_slot_for(port->port_private, event->identity);
    if (slot == nullptr)
        return -1;
    return nyx_list_traverse(slot->int_link_list, send_to_peer, event) != 0 ? 0 : -1;
}

/* The distinct ports linked over a sink port's slots, each with the identity
 * of the lowest slot that links it. */
struct LinkedPorts {
    static constexpr int kMax = BASE_PORT_MAX_STREAMS * BASE_MODULE_PORTS_PER_DIRECTION;
    struct Entry {
        nyx_port *port;
        uint32_t identity;
    };
    Entry entries[kMax];
    int count = 0;

    bool among_first(int first, const nyx_port *port) const
    {
        for (int i = 0; i < first; i++) {
            if (entries[i].port == port)
                return true;
        }
        return false;
    }
};

/* One slot's list holds each port once, so only the ports of earlier slots
 * need checking. Inlined into each lock policy's divert, as the library's
 * counting pass is into its own. */
__attribute__((always_inline)) inline void collect_linked_ports(const base_port_private *priv,
                                                                LinkedPorts *linked)
{
    for (const base_port_stream_data &slot : priv->streams) {
        if (slot.stream_info == nullptr)
            continue;
        const int earlier = linked->count;
        for (nyx_list *node = slot.int_link_list; node != nullptr; node = next_node(node)) {
            auto *port = static_cast<nyx_port *>(node->data);
            if (linked->count < LinkedPorts::kMax && !linked->among_first(earlier, port))
                linked->entries[linked->count++] = {port, slot.stream_info->identity};
        }
    }
}

template <FairLock lock> bool list_record(base_port_private *priv, base_pending_ack *record)
{
    lock(&priv->pending_lock);
    nyx_list *head = nyx_list_append(priv->pending_acks, record, nullptr, nullptr);
    if (head != nullptr) {
        priv->pending_acks = head;
        priv->pending_ack_count++;
    }
    pthread_mutex_unlock(&priv->pending_lock);
    return head != nullptr;
}

template <FairLock lock>
void settle(base_port_private *priv, nyx_buf_divert *payload, int32_t acked, bool dirty)
{
    AckKey key{payload->frame_id, payload->buf_idx};
    base_pending_ack *completed = nullptr;
    lock(&priv->pending_lock);
    nyx_list *node = nyx_list_find_custom(priv->pending_acks, &key, match_key);
    if (node != nullptr) {
        auto *record = static_cast<base_pending_ack *>(node->data);
        const int32_t owed = record->ack_count - acked;
        record->ack_count = owed > 0 ? owed : 0;
        record->buf_dirty = (record->buf_dirty != 0 || dirty) ? 1 : 0;
        if (record->ack_count != 0) {
            payload->acked_in_place = 0;
            payload->buf_dirty = 0;
        } else {
            priv->pending_acks = nyx_list_remove(priv->pending_acks, record);
            if (priv->pending_ack_count > 0)
                priv->pending_ack_count--;
            payload->acked_in_place = 1;
            payload->buf_dirty = record->buf_dirty;
            completed = record;
        }
    }
    pthread_mutex_unlock(&priv->pending_lock);
    std::free(completed);
}

template <FairLock lock> int32_t divert(nyx_port *port, nyx_event *event)
{
    auto *payload = static_cast<nyx_buf_divert *>(event->module_event_data);
    if (payload == nullptr)
        return -1;
    const uint32_t arrival_identity = event->identity;
    base_port_private *priv = port->port_private;
    LinkedPorts linked;
    collect_linked_ports(priv, &linked);
    if (linked.count >= 1) {
        auto *record = static_cast<base_pending_ack *>(std::malloc(sizeof(base_pending_ack)));
        if (record == nullptr)
            return -1;
        *record = {payload->frame_id, payload->buf_idx, arrival_identity, linked.count, 0};
        if (!list_record<lock>(priv, record)) {
            std::free(record);
            return -1;
        }
    }
    int32_t acked = 0;
    bool dirty = false;
    for (int i = 0; i < linked.count; i++) {
        event->identity = linked.entries[i].identity;
        payload->acked_in_place = 0;
        payload->buf_dirty = 0;
        nyx_port_send_event_to_peer(linked.entries[i].port, event);
        acked += payload->acked_in_place == 1 ? 1 : 0;
        dirty = dirty || payload->buf_dirty != 0;
    }
    if (linked.count >= 1 && acked == 0 && !dirty) {
        payload->acked_in_place = 0;
        payload->buf_dirty = 0;
    } else {
        settle<lock>(priv, payload, acked, dirty);
    }
    event->identity = arrival_identity;
    return 0;
}

template <FairLock lock> int32_t divert_ack(nyx_port *port, nyx_event *event)
{
    auto *payload = static_cast<nyx_buf_divert_ack *>(event->module_event_data);
    const uint32_t arrival_identity = event->identity;
    base_port_stream_data *slot = fair_slot_for(port->port_private, arrival_identity);
    if (payload == nullptr || slot == nullptr || slot->int_link_list == nullptr)
        return -1;
    base_port_private *sink = static_cast<nyx_port *>(slot->int_link_list->data)->port_private;
    AckKey key{payload->frame_id, payload->buf_idx};
    lock(&sink->pending_lock);
    nyx_list *node = nyx_list_find_custom(sink->pending_acks, &key, match_key);
    if (node == nullptr) {
        pthread_mutex_unlock(&sink->pending_lock);
        return -1;
    }
    auto *record = static_cast<base_pending_ack *>(node->data);
    record->ack_count--;
    record->buf_dirty = (record->buf_dirty != 0 || payload->buf_dirty != 0) ? 1 : 0;
    if (record->ack_count != 0) {
        pthread_mutex_unlock(&sink->pending_lock);
        return 0;
    }
    sink->pending_acks = nyx_list_remove(sink->pending_acks, record);
    if (sink->pending_ack_count > 0)
        sink->pending_ack_count--;
    pthread_mutex_unlock(&sink->pending_lock);
    payload->buf_dirty = record->buf_dirty;
    event->identity = record->identity;
    const int32_t sent = nyx_list_traverse(slot->int_link_list, send_to_peer, event);
    event->identity = arrival_identity;
    std::free(record);
    return sent != 0 ? 0 : -1;
}

bool is_module_event(const nyx_event *event, int32_t module_event_type)
{
    return event->type == NYX_EVENT_TYPE_MODULE && event->module_event_type == module_event_type;
}

} // namespace

void plain_lock(pthread_mutex_t *mutex) { pthread_mutex_lock(mutex); }

template <FairLock lock> nyx_boolean fair_src_event_func(nyx_port *port, nyx_event *event)
{
    if (event->direction != NYX_EVENT_UPSTREAM)
        return NYX_FALSE;
    if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK))
        return divert_ack<lock>(port, event) >= 0 ? NYX_TRUE : NYX_FALSE;
    return forward(port, event) >= 0 ? NYX_TRUE : NYX_FALSE;
}

template <FairLock lock> nyx_boolean fair_sink_event_func(nyx_port *port, nyx_event *event)
{
    if (event->direction != NYX_EVENT_DOWNSTREAM)
        return NYX_FALSE;
    if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT))
        return divert<lock>(port, event) >= 0 ? NYX_TRUE : NYX_FALSE;
    return forward(port, event) >= 0 ? NYX_TRUE : NYX_FALSE;
}

template nyx_boolean fair_src_event_func<plain_lock>(nyx_port *, nyx_event *);
template nyx_boolean fair_sink_event_func<plain_lock>(nyx_port *, nyx_event *);
template nyx_boolean fair_src_event_func<orvid::spin_then_lock>(nyx_port *, nyx_event *);
template nyx_boolean fair_sink_event_func<orvid::spin_then_lock>(nyx_port *, nyx_event *);

} // namespace orvid_bench
