/* Gathering divert acknowledgements that arrive at a source port: the record
 * lives at the linked sink port, where the divert arrived, and the
 * acknowledgement is the answer of the source port's peer, counted only
 * where that receiver still owes one; the last acknowledgement goes upstream
 * once, under the divert's own identity and with the OR of every dirty flag
 * reported.
 * Thread-safe: holds the sink port's pending_lock only for the lookup and the
 * count, never while sending; takes no port's lock (the peer is read
 * atomically). */
#include <cstdlib>

#include "common/log_lines.h"
#include "common/mutex_lock.h"
#include "common/port_record.h"
#include "event/arrivals.h"
#include "event/event_ops.h"
#include "stream/link_lists.h"
#include "stream/pending_ack.h"

namespace {

/* Counts one acknowledgement, receiver's answer arriving at port, off the
 * first of the sink port's records for the buffer that awaits it. Returns
 * the record when this was the last one (unlisted, payload's dirty flag
 * merged, event renamed to the divert's identity), else NULL; *found tells
 * whether the answer was counted at all. */
base_pending_ack *count_acknowledgement(base_port_private *sink, const nyx_port *port,
                                        const nyx_port *receiver, nyx_event *event,
                                        nyx_buf_divert_ack *ack, bool *found)
    EXCLUDES(orvid::internal_of(sink)->pending_lock)
{
    const base_pending_ack_key key{ack->frame_id, ack->buf_idx};
    orvid::MutexLock pending(orvid::internal_of(sink)->pending_lock);
    base_pending_ack *record = orvid::count_awaited_answer(sink, key, receiver);
    *found = record != nullptr;
    if (record == nullptr) {
        if (orvid::find_pending_ack(sink, key) == nullptr)
            BASE_LOG(kAckNotPending, event->identity, ack->frame_id);
        else
            BASE_LOG(kAckNotAwaited, event->identity, ack->frame_id, ack->buf_idx, port->name);
        return nullptr;
    }
    record->buf_dirty = (record->buf_dirty != 0 || ack->buf_dirty != 0) ? 1 : 0;
    if (record->ack_count != 0)
        return nullptr;
    orvid::unlist_pending_ack(sink, record);
    ack->buf_dirty = record->buf_dirty; /* already merged with this payload's */
    event->identity = record->identity;
    return record;
}

} // namespace

extern "C" int32_t base_port_handle_buf_divert_ack(nyx_port *port, nyx_event *event)
{
    if (!orvid::has_private(port) || event == nullptr) {
        BASE_LOG(kAckRefused, static_cast<void *>(port), static_cast<void *>(event));
        return -1;
    }
    /* The same arrival as the event function's. */
    return orvid::deliver_arrival(port, event, -1, [port, event](const orvid::SlotsWalk &walk) {
        return orvid::gather_divert_ack(port, event, walk);
    });
}

int32_t orvid::gather_divert_ack(nyx_port *port, nyx_event *event, const SlotsWalk &walk)
{
    const uint32_t arrival_identity = event->identity;
    auto *ack = static_cast<nyx_buf_divert_ack *>(event->module_event_data);
    if (ack == nullptr) {
        BASE_LOG(kAckNoPayload);
        return -1;
    }
    /* Read before counting, so that the last acknowledgement still goes
     * upstream when the source slot is released meanwhile. */
    const orvid::LinkListWalk links(walk, arrival_identity);
    if (!links.found()) {
        BASE_LOG(kAckNoSlot);
        return -1;
    }
    nyx_port *linked_sink = links.first();
    if (linked_sink == nullptr) {
        BASE_LOG(kAckNoLinkedSink, arrival_identity);
        return -1;
    }

    bool found = false;
    base_pending_ack *completed = count_acknowledgement(linked_sink->port_private, port,
                                                        orvid::load_peer(port), event, ack, &found);
    if (!found)
        return -1;
    if (completed == nullptr)
        return 0;

    const int32_t sent = orvid::send_along(links, event);
    event->identity = arrival_identity;
    std::free(completed);
    if (sent == 0) {
        BASE_LOG(kAckUpstreamRefused);
        return -1;
    }
    return 0;
}
