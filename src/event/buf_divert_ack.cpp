/* Gathering divert acknowledgements that arrive at a source port: the record
 * lives at the linked sink port, where the divert arrived, and the
 * acknowledgement is the answer of a send out of the source port it arrives
 * at, counted only where one is still owed; the last acknowledgement goes
 * upstream once, under the divert's own identity and with the OR of every
 * dirty flag reported.
 * Thread-safe: holds the sink port's pending_lock only for the lookup and the
 * count, never while sending; takes no port's lock (the peer is read
 * atomically). */
#include <cstdlib>

#include "common/log_lines.h"
#include "common/mutex_lock.h"
#include "common/port_record.h"
#include "event/entry.h"
#include "event/event_ops.h"
#include "stream/held_links.h"
#include "stream/pending_ack.h"

namespace {

/* What counting an acknowledgement came to. */
enum class Counted {
    refused,   /* logged with its line */
    owed_more, /* counted; more answers are owed */
    completed, /* counted, the record's last answer */
};

/* The refusal's line: no record for the buffer at all, or none that awaits
 * an answer from this port. */
__attribute__((noinline, cold)) void log_not_counted(base_port_private *sink, const nyx_port *port,
                                                     const nyx_event *event,
                                                     const nyx_buf_divert_ack *ack)
    REQUIRES(orvid::internal_of(sink)->pending_lock)
{
    if (orvid::find_pending_ack(sink, {ack->frame_id, ack->buf_idx}) == nullptr)
        BASE_LOG(kAckNotPending, event->identity, ack->frame_id);
    else
        BASE_LOG(kAckNotAwaited, event->identity, ack->frame_id, ack->buf_idx, port->name);
}

/* Counts one acknowledgement arriving at port off the sink port's records for
 * the buffer, as the answer of a send out of port (or to its peer). The last
 * one unlists its record, merges the payload's dirty flag and renames the
 * event to the divert's identity; *owned is then the record for the caller
 * to free once sent, or NULL while its divert still holds it. */
inline Counted count_acknowledgement(base_port_private *sink, const nyx_port *port,
                                     nyx_event *event, nyx_buf_divert_ack *ack,
                                     base_pending_ack **owned)
    EXCLUDES(orvid::internal_of(sink)->pending_lock)
{
    const base_pending_ack_key key{ack->frame_id, ack->buf_idx};
    orvid::MutexLock pending(orvid::internal_of(sink)->pending_lock);
    base_pending_ack *record = orvid::count_arrived_answer(sink, key, port);
    if (record == nullptr) {
        log_not_counted(sink, port, event, ack);
        return Counted::refused;
    }
    if (ack->buf_dirty != 0)
        record->buf_dirty = 1; /* the record's flag is 0 or 1 */
    if (record->ack_count != 0)
        return Counted::owed_more;
    ack->buf_dirty = record->buf_dirty; /* already merged with this payload's */
    event->identity = record->identity;
    /* Read before: once unlisted, a divert still holding it may free it. */
    *owned = orvid::unlist_completed(sink, record) ? record : nullptr;
    return Counted::completed;
}

/* base_port_handle_buf_divert_ack for an arrival at a source port with its
 * record: inline in each entry, so that an arrival is one frame. */
__attribute__((always_inline)) inline int32_t gather_divert_ack(nyx_port *port, nyx_event *event)
{
    const uint32_t arrival_identity = event->identity;
    auto *ack = static_cast<nyx_buf_divert_ack *>(event->module_event_data);
    if (ack == nullptr) {
        BASE_LOG(kAckNoPayload);
        return -1;
    }
    /* Read before counting, so that the last acknowledgement still goes
     * upstream when the source slot is released meanwhile. */
    orvid::LinkTable *table = orvid::pin_slot_of(orvid::internal_of(port), arrival_identity);
    if (table == nullptr) {
        BASE_LOG(kAckNoSlot);
        return -1;
    }
    const orvid::HeldLinks links(table);
    nyx_port *linked_sink = links.first();
    if (linked_sink == nullptr) {
        BASE_LOG(kAckNoLinkedSink, arrival_identity);
        return -1;
    }

    base_pending_ack *owned = nullptr;
    switch (count_acknowledgement(linked_sink->port_private, port, event, ack, &owned)) {
    case Counted::refused: return -1;
    case Counted::owed_more: return 0;
    case Counted::completed: break;
    }

    const bool sent = orvid::send_along(links, event);
    event->identity = arrival_identity;
    if (owned != nullptr)
        orvid::free_pending_ack(owned);
    if (!sent) {
        BASE_LOG(kAckUpstreamRefused);
        return -1;
    }
    return 0;
}

/* Another module event's payload is another record. */
bool accepts_ack(nyx_port *, nyx_event *event)
{
    if (event->module_event_type != NYX_MODULE_EVENT_BUF_DIVERT_ACK) {
        BASE_LOG(kAckNotAnAck, event->module_event_type);
        return false;
    }
    return true;
}

/* The same arrival as the event function's. */
constexpr orvid::EntryRoute kAckEntry{-1,
                                      [](nyx_port *port, nyx_event *event) {
                                          BASE_LOG(kAckRefused, static_cast<void *>(port),
                                                   static_cast<void *>(event));
                                      },
                                      accepts_ack, gather_divert_ack};

/* The source port's event function's path, its arguments checked already. */
constexpr orvid::EntryRoute kSrcHandle{
    NYX_FALSE, nullptr, nullptr, [](nyx_port *port, nyx_event *event) {
        return gather_divert_ack(port, event) >= 0 ? NYX_TRUE : NYX_FALSE;
    }};

} // namespace

extern "C" int32_t base_port_handle_buf_divert_ack(nyx_port *port, nyx_event *event)
{
    return orvid::enter<kAckEntry>(port, event);
}

nyx_boolean orvid::ack_at_source(nyx_port *port, nyx_event *event)
{
    return orvid::enter<kSrcHandle>(port, event);
}
