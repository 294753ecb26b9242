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

/* One send of a divert: the port it goes out of, the receiver it reaches
 * (that port's peer as read; NULL: not sent, never owed) and the identity it
 * goes under, written before the record is listed; whether its answer is
 * still owed (under pending_lock), and the divert's own note that it was
 * answered in place or not made. */
struct Send {
    nyx_port *out_of;
    const nyx_port *receiver;
    uint32_t identity;
    bool owed;
    bool settled;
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

/* The links over the port's held slots: at least its distinct linked ports. */
int32_t links_over_slots(const base_port_private *priv)
{
    int32_t links = 0;
    for (const base_port_stream_data &slot : priv->streams)
        links += slot.stream_info != nullptr ? slot.int_link_count : 0;
    return links;
}

/* A record with room for `most` sends, none added yet. */
Record *new_record(const nyx_buf_divert *payload, uint32_t identity, int32_t most)
{
    auto *record =
        static_cast<Record *>(std::malloc(kSendsOffset + sizeof(Send) * static_cast<size_t>(most)));
    if (record == nullptr)
        return nullptr;
    record->exported = {payload->frame_id, payload->buf_idx, identity, 0, 0};
    record->sends = 0;
    record->hold = 0;
    return record;
}

bool sends_out_of(const Send *send, int32_t count, const nyx_port *port)
{
    for (const Send *const end = send + count; send != end; send++) {
        if (send->out_of == port)
            return true;
    }
    return false;
}

/* Adds a send per distinct port linked over the port's slots, under the
 * identity of the lowest slot that links it, owed when the port has a peer.
 * One slot's list holds each port once, so only the ports of earlier slots
 * need checking. */
void add_sends(const base_port_private *priv, Record *record)
{
    Send *send = sends_of(record);
    for (const base_port_stream_data &slot : priv->streams) {
        if (slot.stream_info == nullptr)
            continue;
        const int32_t earlier = record->sends;
        const uint32_t identity = slot.stream_info->identity;
        for (nyx_list *node = slot.int_link_list; node != nullptr; node = next_node(node)) {
            auto *port = static_cast<nyx_port *>(node->data);
            if (earlier != 0 && sends_out_of(send, earlier, port))
                continue;
            const nyx_port *receiver = __atomic_load_n(&port->peer, __ATOMIC_ACQUIRE);
            send[record->sends++] = {port, receiver, identity, receiver != nullptr, false};
            record->exported.ack_count += receiver != nullptr ? 1 : 0;
        }
    }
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
    FairPort *floor_port = fair_port_of(port);
    const typename Floor::Walk walk(floor_port);
    base_port_stream_data *slot = fair_slot_for(&floor_port->exported, event->identity);
    return slot != nullptr && send_along(slot->int_link_list, event);
}

/* Counts off the sends noted as settled whose answers are still owed, all at
 * once when every owed send was (all_settled). */
void count_off_settled(Record *record, bool all_settled)
{
    if (all_settled) {
        record->exported.ack_count = 0;
        return;
    }
    Send *send = sends_of(record);
    for (Send *const end = send + record->sends; send != end; send++) {
        if (send->settled && send->owed) {
            send->owed = false;
            record->exported.ack_count--;
        }
    }
}

/* The divert's own record settled with the answers given during its sends. */
template <class Floor>
void settle(base_port_private *priv, Record *record, bool all_settled, bool dirty,
            nyx_buf_divert *payload)
{
    bool free_now = true;
    Floor::lock(&priv->pending_lock);
    if ((record->hold & kCompletedByEvent) != 0) {
        payload->acked_in_place = 0;
    } else {
        count_off_settled(record, all_settled);
        if (dirty)
            record->exported.buf_dirty = 1;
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

/* Sends the divert once per owed send, unless its port has no peer right
 * before it (not made, owing nothing), with the answer words cleared before
 * each; notes the sends answered in place or not made. Gives their number. */
int32_t send_divert(Record *record, nyx_event *event, nyx_buf_divert *payload, bool *dirty)
{
    int32_t settled = 0;
    Send *send = sends_of(record);
    for (Send *const end = send + record->sends; send != end; send++) {
        if (send->receiver == nullptr)
            continue;
        if (__atomic_load_n(&send->out_of->peer, __ATOMIC_ACQUIRE) == nullptr) {
            send->settled = true;
            settled++;
            continue;
        }
        event->identity = send->identity;
        payload->acked_in_place = 0;
        payload->buf_dirty = 0;
        nyx_port_send_event_to_peer(send->out_of, event);
        if (payload->acked_in_place == 1) {
            send->settled = true;
            settled++;
        }
        *dirty = *dirty || payload->buf_dirty != 0;
    }
    return settled;
}

/* The record made and filled from one reading of the port's slots: NULL with
 * *failed false when no port is linked, with *failed true without memory. */
template <class Floor>
Record *make_record(nyx_port *port, const nyx_buf_divert *payload, uint32_t identity, bool *failed)
{
    const typename Floor::Walk walk(fair_port_of(port));
    const base_port_private *priv = port->port_private;
    const int32_t most = links_over_slots(priv);
    if (most == 0)
        return nullptr;
    Record *record = new_record(payload, identity, most);
    *failed = record == nullptr;
    if (record != nullptr)
        add_sends(priv, record);
    return record;
}

template <class Floor>
__attribute__((always_inline)) inline bool divert(nyx_port *port, nyx_event *event)
{
    auto *payload = static_cast<nyx_buf_divert *>(event->module_event_data);
    if (payload == nullptr)
        return false;
    const uint32_t arrival_identity = event->identity;
    base_port_private *priv = port->port_private;
    bool failed = false;
    Record *record = make_record<Floor>(port, payload, arrival_identity, &failed);
    if (record == nullptr)
        return !failed; /* the unlinked settlement: never timed */
    const int32_t owed = record->exported.ack_count;
    if (owed == 0) { /* no linked port has a peer */
        std::free(record);
        payload->acked_in_place = 1;
        payload->buf_dirty = 0;
        return true;
    }
    if (!list_record<Floor>(priv, record)) {
        std::free(record);
        return false;
    }
    bool dirty = false;
    const int32_t settled = send_divert(record, event, payload, &dirty);
    if (settled == 0 && !dirty) {
        payload->acked_in_place = 0;
        payload->buf_dirty = 0;
        if (mark_hold(record, kReleasedByDivert))
            std::free(record);
    } else {
        settle<Floor>(priv, record, settled == owed, dirty, payload);
    }
    event->identity = arrival_identity;
    return true;
}

/* Counts one answer off the first record with the key owing a send whose
 * port (the one it goes out of, or its receiver) is wanted; the record, or
 * NULL. */
template <bool by_receiver>
Record *count_first_owing(base_port_private *sink, const nyx_buf_divert_ack *payload,
                          const nyx_port *wanted)
{
    for (nyx_list *node = sink->pending_acks; node != nullptr; node = next_node(node)) {
        auto *record = static_cast<Record *>(node->data);
        if (!has_key(&record->exported, payload->frame_id, payload->buf_idx))
            continue;
        Send *send = sends_of(record);
        for (Send *const end = send + record->sends; send != end; send++) {
            if (send->owed && (by_receiver ? send->receiver : send->out_of) == wanted) {
                send->owed = false;
                record->exported.ack_count--;
                return record;
            }
        }
    }
    return nullptr;
}

/* The fallback: a record owing a send to the arrival port's peer. */
__attribute__((noinline)) Record *
count_to_peer(base_port_private *sink, const nyx_buf_divert_ack *payload, const nyx_port *arrival)
{
    const nyx_port *peer = __atomic_load_n(&arrival->peer, __ATOMIC_ACQUIRE);
    return peer != nullptr ? count_first_owing<true>(sink, payload, peer) : nullptr;
}

/* The first record with the key owing a send out of the arrival port, else
 * one owing a send to its peer; counted, and NULL when none. */
Record *count_arrived(base_port_private *sink, const nyx_port *arrival,
                      const nyx_buf_divert_ack *payload)
{
    Record *record = count_first_owing<false>(sink, payload, arrival);
    return record != nullptr ? record : count_to_peer(sink, payload, arrival);
}

template <class Floor>
__attribute__((always_inline)) inline bool divert_ack(nyx_port *port, nyx_event *event)
{
    auto *payload = static_cast<nyx_buf_divert_ack *>(event->module_event_data);
    const uint32_t arrival_identity = event->identity;
    const typename Floor::Walk walk(fair_port_of(port));
    base_port_stream_data *slot = fair_slot_for(port->port_private, arrival_identity);
    if (payload == nullptr || slot == nullptr || slot->int_link_list == nullptr)
        return false;
    base_port_private *sink = static_cast<nyx_port *>(slot->int_link_list->data)->port_private;
    Floor::lock(&sink->pending_lock);
    Record *record = count_arrived(sink, port, payload);
    if (record == nullptr) {
        pthread_mutex_unlock(&sink->pending_lock);
        return false;
    }
    base_pending_ack &counted = record->exported;
    if (payload->buf_dirty != 0)
        counted.buf_dirty = 1;
    if (counted.ack_count != 0) {
        pthread_mutex_unlock(&sink->pending_lock);
        return true;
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
    return sent;
}

bool is_module_event(const nyx_event *event, int32_t module_event_type)
{
    return event->type == NYX_EVENT_TYPE_MODULE && event->module_event_type == module_event_type;
}

/* One arrival of event at port, delivered by path unless refused: a
 * function of its own per path, so that each pays only for its own
 * registers, as the library's paths do. */
template <auto path> __attribute__((noinline)) nyx_boolean arrive(nyx_port *port, nyx_event *event)
{
    const ArrivalScope arrival(port, event);
    if (arrival.refused())
        return NYX_FALSE;
    return path(port, event) ? NYX_TRUE : NYX_FALSE;
}

} // namespace

void plain_lock(pthread_mutex_t *mutex) { pthread_mutex_lock(mutex); }

template <class Floor> nyx_boolean floor_src_event_func(nyx_port *port, nyx_event *event)
{
    if (event->direction != NYX_EVENT_UPSTREAM)
        return NYX_FALSE;
    if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK))
        return arrive<divert_ack<Floor>>(port, event);
    return arrive<forward<Floor>>(port, event);
}

template <class Floor> nyx_boolean floor_sink_event_func(nyx_port *port, nyx_event *event)
{
    if (event->direction != NYX_EVENT_DOWNSTREAM)
        return NYX_FALSE;
    if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT))
        return arrive<divert<Floor>>(port, event);
    return arrive<forward<Floor>>(port, event);
}

template nyx_boolean floor_src_event_func<FairFloor>(nyx_port *, nyx_event *);
template nyx_boolean floor_sink_event_func<FairFloor>(nyx_port *, nyx_event *);
template nyx_boolean floor_src_event_func<FairPlainMutexFloor>(nyx_port *, nyx_event *);
template nyx_boolean floor_sink_event_func<FairPlainMutexFloor>(nyx_port *, nyx_event *);
template nyx_boolean floor_src_event_func<LeanFloor>(nyx_port *, nyx_event *);
template nyx_boolean floor_sink_event_func<LeanFloor>(nyx_port *, nyx_event *);

} // namespace orvid_bench
