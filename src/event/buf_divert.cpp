/* Fan-out of a diverted buffer that arrives at a sink port: one pending-ack
 * record with an entry per send (event/divert_record.h), one send to the
 * peer of each distinct linked port that has one, and the settlement of the
 * answers given in place on that same record.
 * Thread-safe: holds pending_lock only to list and to settle, never while
 * sending, so a peer may acknowledge from inside the send; takes no port's
 * lock (peers are read atomically). */
#include "common/log_lines.h"
#include "common/mutex_lock.h"
#include "common/port_internal.h"
#include "common/port_record.h"
#include "event/divert_record.h"
#include "event/entry.h"
#include "event/event_ops.h"
#include "stream/linked_ports.h"
#include "stream/pending_ack.h"

namespace {

/* A divert with no linked port sends nothing and makes no record; an older
 * record of the same buffer still pending makes both words 0. */
void settle_unlinked(base_port_private *priv, nyx_buf_divert *divert)
    EXCLUDES(orvid::internal_of(priv)->pending_lock)
{
    orvid::MutexLock pending(orvid::internal_of(priv)->pending_lock);
    if (orvid::find_pending_ack(priv, {divert->frame_id, divert->buf_idx}) != nullptr) {
        divert->acked_in_place = 0;
        divert->buf_dirty = 0;
    }
}

/* No room for the record: a divert to no port at all needs none. */
__attribute__((noinline, cold)) int32_t without_record(base_port_private *priv,
                                                       const orvid::LinkedPortsReading &linked,
                                                       nyx_buf_divert *divert)
{
    if (linked.none()) {
        settle_unlinked(priv, divert);
        return 0;
    }
    BASE_LOG(kDivertNoMemory);
    return -1;
}

/* The buffer is the caller's again at once: nobody can hold it. */
void answer_in_place_unsent(nyx_buf_divert *divert)
{
    divert->acked_in_place = 1;
    divert->buf_dirty = 0;
}

/* base_port_handle_buf_divert for an arrival at a sink port with its record:
 * inline in each entry, so that an arrival is one frame. */
__attribute__((always_inline)) inline int32_t divert_buffer(nyx_port *port, nyx_event *event)
{
    auto *divert = static_cast<nyx_buf_divert *>(event->module_event_data);
    if (divert == nullptr) {
        BASE_LOG(kDivertNoPayload);
        return -1;
    }
    const uint32_t arrival_identity = event->identity;
    base_port_private *priv = port->port_private;

    /* Counted, recorded and sent to from one reading of the slots, so that
     * all see the same ports. */
    const orvid::LinkedPortsReading linked(orvid::internal_of(port));
    const uint32_t most = linked.most();
    if (most == 0) {
        settle_unlinked(priv, divert);
        return 0;
    }
    /* Allocated outside pending_lock, and filled as the ports are read. */
    orvid::DivertRecord record({divert->frame_id, divert->buf_idx}, arrival_identity, most);
    if (!record.made())
        return without_record(priv, linked, divert);
    linked.each([&record](nyx_port *linked_port,
                          uint32_t identity) { record.add_send(linked_port, identity); },
                [&record](nyx_port *linked_port) { return record.sends_out_of(linked_port); });
    if (record.owed() == 0) {
        if (record.sends() == 0) {
            settle_unlinked(priv, divert);
            return 0;
        }
        answer_in_place_unsent(divert); /* no linked port has a peer */
        return 0;
    }
    /* Listed before the first send, so that an acknowledgement arriving
     * during a send finds it. */
    switch (record.list(priv)) {
    case orvid::Listing::no_streams:
        /* The streams went meanwhile: nothing was sent, nothing will answer. */
        answer_in_place_unsent(divert);
        return 0;
    case orvid::Listing::no_node:
        /* Sent without a record, the buffer could never be acknowledged. */
        BASE_LOG(kDivertNoListNode);
        return -1;
    case orvid::Listing::listed: break;
    }
    record.send(event, divert);
    record.settle(priv, divert);
    event->identity = arrival_identity;
    return 0;
}

/* A divert goes to a sink port only: no acknowledgement could find a record
 * listed at a source port, and the divert would go back upstream. Another
 * module event's payload is another record, and may be smaller. */
bool accepts_divert(nyx_port *port, nyx_event *event)
{
    if (port->direction == NYX_PORT_SRC) {
        BASE_LOG(kDivertAtSourcePort, port->name);
        return false;
    }
    if (event->module_event_type != NYX_MODULE_EVENT_BUF_DIVERT) {
        BASE_LOG(kDivertNotADivert, event->module_event_type);
        return false;
    }
    return true;
}

/* The same arrival as the event function's. */
constexpr orvid::EntryRoute kDivertEntry{-1,
                                         [](nyx_port *port, nyx_event *event) {
                                             BASE_LOG(kDivertRefused, static_cast<void *>(port),
                                                      static_cast<void *>(event));
                                         },
                                         accepts_divert, divert_buffer};

/* The sink port's event function's path, its arguments checked already. */
constexpr orvid::EntryRoute kSinkHandle{
    NYX_FALSE, nullptr, nullptr, [](nyx_port *port, nyx_event *event) {
        return divert_buffer(port, event) >= 0 ? NYX_TRUE : NYX_FALSE;
    }};

} // namespace

extern "C" int32_t base_port_handle_buf_divert(nyx_port *port, nyx_event *event)
{
    return orvid::enter<kDivertEntry>(port, event);
}

nyx_boolean orvid::divert_at_sink(nyx_port *port, nyx_event *event)
{
    return orvid::enter<kSinkHandle>(port, event);
}
