/* The floors' event paths (see fair_floor.h): forwarding, divert with its
 * settlement, and acknowledgement, with the answer bookkeeping and the
 * arrival record a correct module keeps, each walk of a port's links guarded
 * as the floor's kind says (floor_module.h). */
#include <cstddef>
#include <cstdlib>

#include "floor_module.h"

namespace orvid_bench {

struct Arrival {
    const nyx_port *port;
    const nyx_event *event;
    int32_t type;
    int32_t module_event_type;
    const Arrival *outer;
};

/* This thread's chain of deliveries: declared as the library declares its
 * one thread-local word, so that it is read the same way. */
extern __thread const Arrival *t_floor_arrivals;
__thread const Arrival *t_floor_arrivals = nullptr;

namespace {

nyx_list *next_node(const nyx_list *node)
{
    return node->next_count != 0 ? node->next[0] : nullptr;
}

/* Sends event to the peer of each port in list until the host refuses one;
 * whether none did. */
__attribute__((always_inline)) inline bool send_along(const nyx_list *list, nyx_event *event)
{
    for (; list != nullptr; list = next_node(list)) {
        if (nyx_port_send_event_to_peer(static_cast<nyx_port *>(list->data), event) == 0)
            return false;
    }
    return true;
}

/* ---- The arrival record: this thread's chain of deliveries ------------- */

constexpr int kMaxNested = 128;

/* Chained while the delivery runs; refused when the same record and types
 * are still delivered at the port on this thread, or too deep. */
class ArrivalScope {
public:
/* The frame leaves the chain in the destructor, before it goes out of scope:
 * gcc cannot see that through the thread-local word. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
    ArrivalScope(const nyx_port *port, const nyx_event *event) : head_(&t_floor_arrivals)
    {
        frame_ = {port, event, event->type, event->module_event_type, *head_};
        *head_ = &frame_;
    }
#pragma GCC diagnostic pop
    ~ArrivalScope() { *head_ = frame_.outer; }
    ArrivalScope(const ArrivalScope &) = delete;
    ArrivalScope &operator=(const ArrivalScope &) = delete;

    bool refused() const { return frame_.outer != nullptr && refused_nested(); }

private:
    __attribute__((noinline)) bool refused_nested() const
    {
        int depth = 1;
        for (const Arrival *outer = frame_.outer; outer != nullptr; outer = outer->outer, depth++) {
            if (outer->event == frame_.event && outer->port == frame_.port &&
                outer->type == frame_.type && outer->module_event_type == frame_.module_event_type)
                return true;
        }
        return depth > kMaxNested;
    }

    const Arrival **head_;
    Arrival frame_;
};

/* ---- The pending records: one send per linked port, as the library keeps them */

/* The port a send went out of and the receiver it reached while its answer
 * is owed; both NULL once answered, or never owed. */
struct Send {
    const nyx_port *out_of;
    const nyx_port *receiver;
};

/* The divert's hold ends (the library's one bit per side), so that the divert
 * with nothing to settle need not take pending_lock. */
constexpr uint32_t kReleasedByDivert = 1;
constexpr uint32_t kCompletedByEvent = 2;

struct Record {
    base_pending_ack exported;
    int32_t sends;
    uint32_t hold;
};

constexpr size_t kSendsOffset =
    (sizeof(Record) + alignof(Send) - 1) / alignof(Send) * alignof(Send);

Send *sends_of(Record *record)
{
    return reinterpret_cast<Send *>(reinterpret_cast<char *>(record) + kSendsOffset);
}

/* Marks one end and tells whether the other came first: the caller frees. */
bool mark_hold(Record *record, uint32_t end)
{
    return (__atomic_or_fetch(&record->hold, end, __ATOMIC_SEQ_CST) & ~end) != 0;
}

bool has_key(const base_pending_ack *record, int32_t frame_id, int32_t buf_idx)
{
    return record->frame_id == frame_id && record->buf_idx == buf_idx;
}

void unlist(base_port_private *priv, void *record)
{
    priv->pending_acks = nyx_list_remove(priv->pending_acks, record);
    if (priv->pending_ack_count > 0)
        priv->pending_ack_count--;
}

/* The distinct ports linked over a sink port's slots, each with the identity
 * of the lowest slot that links it and its peer, read once as the library
 * reads them. */
struct LinkedPorts {
    static constexpr int kMax = BASE_PORT_MAX_STREAMS * BASE_MODULE_PORTS_PER_DIRECTION;
    struct Entry {
        nyx_port *port;
        nyx_port *receiver;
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
 * need checking. */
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
                linked->entries[linked->count++] = {port,
                                                    __atomic_load_n(&port->peer, __ATOMIC_ACQUIRE),
                                                    slot.stream_info->identity};
        }
    }
}

/* A record owing one answer per send to a port with a peer. */
Record *new_record(const nyx_buf_divert *payload, uint32_t identity, const LinkedPorts &linked)
{
    auto *record = static_cast<Record *>(
        std::malloc(kSendsOffset + sizeof(Send) * static_cast<size_t>(linked.count)));
    if (record == nullptr)
        return nullptr;
    int32_t owed = 0;
    Send *send = sends_of(record);
    for (int i = 0; i < linked.count; i++) {
        const LinkedPorts::Entry &entry = linked.entries[i];
        send[i] = entry.receiver != nullptr ? Send{entry.port, entry.receiver} : Send{};
        owed += entry.receiver != nullptr ? 1 : 0;
    }
    record->exported = {payload->frame_id, payload->buf_idx, identity, owed, 0};
    record->sends = linked.count;
    record->hold = 0;
    return record;
}

template <class Floor> bool list_record(base_port_private *priv, Record *record)
{
    Floor::lock(&priv->pending_lock);
    nyx_list *head = nyx_list_append(priv->pending_acks, &record->exported, nullptr, nullptr);
    if (head != nullptr) {
        priv->pending_acks = head;
        priv->pending_ack_count++;
    }
    pthread_mutex_unlock(&priv->pending_lock);
    return head != nullptr;
}

/* Inline in the event functions: the path every plain event takes. */
template <class Floor>
__attribute__((always_inline)) inline bool forward(nyx_port *port, nyx_event *event)
{
    const typename Floor::Walk walk(fair_port_of(port));
    base_port_stream_data *slot = fair_slot_for(port->port_private, event->identity);
    return slot != nullptr && send_along(slot->int_link_list, event);
}

/* Counts off the sends answered in place or not made (settled[i]), all at
 * once when every owed send was (all_settled). */
void count_off_settled(Record *record, const bool *settled, bool all_settled)
{
    if (all_settled) {
        record->exported.ack_count = 0;
        return;
    }
    Send *send = sends_of(record);
    for (int32_t i = 0; i < record->sends; i++) {
        if (settled[i] && send[i].out_of != nullptr) {
            send[i] = {};
            record->exported.ack_count--;
        }
    }
}

/* The divert's own record settled with the answers given during its sends. */
template <class Floor>
void settle(base_port_private *priv, Record *record, const bool *settled, bool all_settled,
            bool dirty, nyx_buf_divert *payload)
{
    bool free_now = true;
    Floor::lock(&priv->pending_lock);
    if ((record->hold & kCompletedByEvent) != 0) {
        payload->acked_in_place = 0;
    } else {
        count_off_settled(record, settled, all_settled);
        record->exported.buf_dirty = (record->exported.buf_dirty != 0 || dirty) ? 1 : 0;
        if (record->exported.ack_count == 0) {
            unlist(priv, &record->exported);
            payload->acked_in_place = 1;
            payload->buf_dirty = record->exported.buf_dirty;
        } else {
            payload->acked_in_place = 0;
            payload->buf_dirty = 0;
            free_now = mark_hold(record, kReleasedByDivert);
        }
    }
    pthread_mutex_unlock(&priv->pending_lock);
    if (free_now)
        std::free(record);
}

template <class Floor> int32_t divert(nyx_port *port, nyx_event *event)
{
    auto *payload = static_cast<nyx_buf_divert *>(event->module_event_data);
    if (payload == nullptr)
        return -1;
    const uint32_t arrival_identity = event->identity;
    base_port_private *priv = port->port_private;
    LinkedPorts linked;
    {
        const typename Floor::Walk walk(fair_port_of(port));
        collect_linked_ports(priv, &linked);
    }
    if (linked.count == 0)
        return 0; /* the unlinked settlement: never timed */
    Record *record = new_record(payload, arrival_identity, linked);
    if (record == nullptr)
        return -1;
    if (record->exported.ack_count == 0) { /* no linked port has a peer */
        std::free(record);
        payload->acked_in_place = 1;
        payload->buf_dirty = 0;
        return 0;
    }
    const int32_t owed = record->exported.ack_count;
    if (!list_record<Floor>(priv, record)) {
        std::free(record);
        return -1;
    }
    bool settled[LinkedPorts::kMax];
    int32_t settled_count = 0;
    bool dirty = false;
    for (int i = 0; i < linked.count; i++) {
        const LinkedPorts::Entry &entry = linked.entries[i];
        settled[i] = false;
        if (entry.receiver == nullptr)
            continue;
        /* A port parted since it was read is not sent to, and owes nothing. */
        if (__atomic_load_n(&entry.port->peer, __ATOMIC_ACQUIRE) == nullptr) {
            settled[i] = true;
            settled_count++;
            continue;
        }
        event->identity = entry.identity;
        payload->acked_in_place = 0;
        payload->buf_dirty = 0;
        nyx_port_send_event_to_peer(entry.port, event);
        settled[i] = payload->acked_in_place == 1;
        settled_count += settled[i] ? 1 : 0;
        dirty = dirty || payload->buf_dirty != 0;
    }
    if (settled_count == 0 && !dirty) {
        payload->acked_in_place = 0;
        payload->buf_dirty = 0;
        if (mark_hold(record, kReleasedByDivert))
            std::free(record);
    } else {
        settle<Floor>(priv, record, settled, settled_count == owed, dirty, payload);
    }
    event->identity = arrival_identity;
    return 0;
}

/* The first record with the key owing a send out of the arrival port, else
 * one owing a send to its peer; counted, and NULL when none. */
Record *count_arrived(base_port_private *sink, const nyx_port *arrival,
                      const nyx_buf_divert_ack *payload)
{
    for (int pass = 0; pass < 2; pass++) {
        const nyx_port *wanted =
            pass == 0 ? arrival : __atomic_load_n(&arrival->peer, __ATOMIC_ACQUIRE);
        for (nyx_list *node = sink->pending_acks; wanted != nullptr && node != nullptr;
             node = next_node(node)) {
            auto *record = static_cast<Record *>(node->data);
            if (!has_key(&record->exported, payload->frame_id, payload->buf_idx))
                continue;
            Send *send = sends_of(record);
            for (int32_t i = 0; i < record->sends; i++) {
                if ((pass == 0 ? send[i].out_of : send[i].receiver) == wanted) {
                    send[i] = {};
                    record->exported.ack_count--;
                    return record;
                }
            }
        }
    }
    return nullptr;
}

template <class Floor> int32_t divert_ack(nyx_port *port, nyx_event *event)
{
    auto *payload = static_cast<nyx_buf_divert_ack *>(event->module_event_data);
    const uint32_t arrival_identity = event->identity;
    const typename Floor::Walk walk(fair_port_of(port));
    base_port_stream_data *slot = fair_slot_for(port->port_private, arrival_identity);
    if (payload == nullptr || slot == nullptr || slot->int_link_list == nullptr)
        return -1;
    base_port_private *sink = static_cast<nyx_port *>(slot->int_link_list->data)->port_private;
    Floor::lock(&sink->pending_lock);
    Record *record = count_arrived(sink, port, payload);
    if (record == nullptr) {
        pthread_mutex_unlock(&sink->pending_lock);
        return -1;
    }
    base_pending_ack &counted = record->exported;
    counted.buf_dirty = (counted.buf_dirty != 0 || payload->buf_dirty != 0) ? 1 : 0;
    if (counted.ack_count != 0) {
        pthread_mutex_unlock(&sink->pending_lock);
        return 0;
    }
    payload->buf_dirty = counted.buf_dirty;
    event->identity = counted.identity;
    unlist(sink, &counted);
    const bool free_now = mark_hold(record, kCompletedByEvent);
    pthread_mutex_unlock(&sink->pending_lock);
    const bool sent = send_along(slot->int_link_list, event);
    event->identity = arrival_identity;
    if (free_now)
        std::free(record);
    return sent ? 0 : -1;
}

bool is_module_event(const nyx_event *event, int32_t module_event_type)
{
    return event->type == NYX_EVENT_TYPE_MODULE && event->module_event_type == module_event_type;
}

} // namespace

void plain_lock(pthread_mutex_t *mutex) { pthread_mutex_lock(mutex); }

template <class Floor> nyx_boolean floor_src_event_func(nyx_port *port, nyx_event *event)
{
    if (event->direction != NYX_EVENT_UPSTREAM)
        return NYX_FALSE;
    const ArrivalScope arrival(port, event);
    if (arrival.refused())
        return NYX_FALSE;
    if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK))
        return divert_ack<Floor>(port, event) >= 0 ? NYX_TRUE : NYX_FALSE;
    return forward<Floor>(port, event) ? NYX_TRUE : NYX_FALSE;
}

template <class Floor> nyx_boolean floor_sink_event_func(nyx_port *port, nyx_event *event)
{
    if (event->direction != NYX_EVENT_DOWNSTREAM)
        return NYX_FALSE;
    const ArrivalScope arrival(port, event);
    if (arrival.refused())
        return NYX_FALSE;
    if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT))
        return divert<Floor>(port, event) >= 0 ? NYX_TRUE : NYX_FALSE;
    return forward<Floor>(port, event) ? NYX_TRUE : NYX_FALSE;
}

template nyx_boolean floor_src_event_func<FairFloor>(nyx_port *, nyx_event *);
template nyx_boolean floor_sink_event_func<FairFloor>(nyx_port *, nyx_event *);
template nyx_boolean floor_src_event_func<FairPlainMutexFloor>(nyx_port *, nyx_event *);
template nyx_boolean floor_sink_event_func<FairPlainMutexFloor>(nyx_port *, nyx_event *);
template nyx_boolean floor_src_event_func<LeanFloor>(nyx_port *, nyx_event *);
template nyx_boolean floor_sink_event_func<LeanFloor>(nyx_port *, nyx_event *);

} // namespace orvid_bench
