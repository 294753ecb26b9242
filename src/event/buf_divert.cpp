/* Fan-out of a diverted buffer that arrives at a sink port: one pending-ack
 * record with an entry per send, one send to the peer of each distinct
 * linked port that has one, and the settlement of the answers given in
 * place on that same record.
 * Thread-safe: holds pending_lock only to list and to settle, never while
 * sending, so a peer may acknowledge from inside the send; takes no port's
 * lock (peers are read atomically). */
#include <cstdlib>

#include "common/log_lines.h"
#include "common/mutex_lock.h"
#include "common/port_internal.h"
#include "common/port_record.h"
#include "event/entry.h"
#include "event/event_ops.h"
#include "stream/linked_ports.h"
#include "stream/pending_ack.h"

namespace {

/* What the sends' answers leave to settle. */
struct SentAnswers {
    bool dirty = false; /* a peer reported the buffer dirty */
    int32_t noted = 0;  /* sends that owe no answer: answered in place, or reached no one */
};

/* Sends the divert once out of each of the record's sends that had a peer
 * when the ports were read, under its identity, and notes on it the sends
 * that owe no answer: answered in place, or failed while the port was parted
 * from its peer since the peer was read (the host's FALSE alone is the
 * receiver's own answer, which may still hold the buffer). The answer words
 * are cleared before every send so that each peer's answer is read as its
 * own. Reads only what the divert wrote before listing, and writes only its
 * own notes: no lock. */
inline SentAnswers send_to_linked_ports(orvid::pending_record *record, nyx_event *event,
                                        nyx_buf_divert *divert)
{
    SentAnswers answers;
    orvid::pending_send *send = orvid::sends_of(record);
    for (orvid::pending_send *const end = send + record->sends; send != end; send++) {
        if (send->receiver == nullptr)
            continue; /* reaches no one, owes nothing */
        event->identity = send->identity;
        divert->acked_in_place = 0;
        divert->buf_dirty = 0;
        const nyx_boolean delivered = nyx_port_send_event_to_peer(send->out_of, event);
        const bool no_answer =
            divert->acked_in_place == 1 ||
            (delivered == NYX_FALSE && orvid::parted_since(send->out_of, send->partings));
        send->no_answer = no_answer;
        answers.noted += no_answer ? 1 : 0;
        answers.dirty |= divert->buf_dirty != 0;
    }
    return answers;
}

/* Settles the divert's own record and tells the caller whether the buffer is
 * acknowledged now (acked_in_place 1, with the merged dirty flag) or later by
 * event (0). When an event completed the record during the sends, the
 * acknowledgement went upstream already: the dirty word stays as the peers
 * left it, and the buffer must not read as acknowledged twice. When the
 * drain took it with answers still owed, none will come, and it must not
 * read as acknowledged at all. With nothing to count off or merge, the
 * answer is "later" whatever became of the record, and pending_lock is not
 * needed. reached: the sends that were owed when it was listed. */
inline void settle_divert(base_port_private *priv, orvid::pending_record *record,
                          const SentAnswers &answers, int32_t reached, nyx_buf_divert *divert)
    EXCLUDES(orvid::internal_of(priv)->pending_lock)
{
    if (answers.noted == 0 && !answers.dirty) {
        divert->acked_in_place = 0;
        divert->buf_dirty = 0;
        if (!orvid::release_unsettled(record))
            orvid::free_pending_ack(&record->exported);
        return;
    }
    orvid::Settled settled;
    {
        orvid::MutexLock pending(orvid::internal_of(priv)->pending_lock);
        settled =
            orvid::settle_divert_record(priv, record, answers.noted == reached, answers.dirty);
        const bool in_place = settled == orvid::Settled::in_place;
        divert->acked_in_place = in_place ? 1 : 0;
        if (settled != orvid::Settled::by_event)
            divert->buf_dirty = in_place ? record->exported.buf_dirty : 0;
    }
    if (settled != orvid::Settled::owed_later)
        orvid::free_pending_ack(&record->exported);
}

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

/* base_port_handle_buf_divert for an arrival at a sink port with its record,
 * walking the port's slots: inline in each entry, so that an arrival is one
 * frame. */
__attribute__((always_inline)) inline int32_t divert_buffer(nyx_port *port, nyx_event *event,
                                                            const orvid::SlotsWalk &walk)
{
    auto *divert = static_cast<nyx_buf_divert *>(event->module_event_data);
    if (divert == nullptr) {
        BASE_LOG(kDivertNoPayload);
        return -1;
    }
    const uint32_t arrival_identity = event->identity;
    base_port_private *priv = port->port_private;

    /* Counted, recorded and sent to from one reading of the slots, so that
     * all see the same ports; the arrival's walk keeps the lists read valid. */
    const orvid::LinkedPortsReading linked(walk);
    const uint32_t most = linked.most();
    if (most == 0) {
        settle_unlinked(priv, divert);
        return 0;
    }
    /* Allocated outside pending_lock, and filled as the ports are read. */
    orvid::pending_record *record =
        orvid::new_pending_record({divert->frame_id, divert->buf_idx}, arrival_identity, most);
    if (record == nullptr)
        return without_record(priv, linked, divert);
    linked.each(
        [record](nyx_port *linked_port, uint32_t identity) {
            orvid::add_send(record, linked_port, identity);
        },
        [record](nyx_port *linked_port) { return orvid::sends_out_of(record, linked_port); });
    const int32_t reached = record->exported.ack_count;
    if (reached == 0) {
        const bool linked_any = record->sends != 0;
        orvid::free_pending_ack(&record->exported);
        if (!linked_any) {
            settle_unlinked(priv, divert);
            return 0;
        }
        /* No linked port has a peer: nobody can hold the buffer. */
        divert->acked_in_place = 1;
        divert->buf_dirty = 0;
        return 0;
    }
    /* Listed before the first send, so that an acknowledgement arriving
     * during a send finds it. */
    switch (orvid::list_pending_ack(priv, record)) {
    case orvid::Listing::no_streams:
        /* The streams went meanwhile: nothing sent, nothing will answer. */
        orvid::free_pending_ack(&record->exported);
        divert->acked_in_place = 0;
        divert->buf_dirty = 0;
        return 0;
    case orvid::Listing::no_node:
        /* Sent without a record, the buffer could never be acknowledged. */
        orvid::free_pending_ack(&record->exported);
        BASE_LOG(kDivertNoListNode);
        return -1;
    case orvid::Listing::listed: break;
    }
    const SentAnswers answers = send_to_linked_ports(record, event, divert);
    settle_divert(priv, record, answers, reached, divert);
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
    NYX_FALSE, nullptr, nullptr,
    [](nyx_port *port, nyx_event *event, const orvid::SlotsWalk &walk) {
        return divert_buffer(port, event, walk) >= 0 ? NYX_TRUE : NYX_FALSE;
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
