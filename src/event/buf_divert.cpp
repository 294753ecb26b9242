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
    bool dirty = false;   /* a peer reported the buffer dirty */
    bool settled = false; /* a send owes no answer: answered in place, or reached no one */
};

/* Sends the divert once to the peer of each distinct linked port that had
 * one when the ports were read, under the identity of the lowest slot that
 * links it, and notes the sends that owe no answer: answered in place, or
 * failed while the port was parted from its peer since the peer was read
 * (the host's FALSE alone is the receiver's own answer, which may still
 * hold the buffer). The answer words are cleared before every send so that
 * each peer's answer is read as its own. */
SentAnswers send_to_linked_ports(orvid::LinkedPorts &linked_ports, nyx_event *event,
                                 nyx_buf_divert *divert)
{
    SentAnswers answers;
    for (orvid::LinkedPort &linked : linked_ports) {
        if (linked.receiver == nullptr)
            continue; /* reaches no one, owes nothing */
        event->identity = linked.identity;
        divert->acked_in_place = 0;
        divert->buf_dirty = 0;
        const nyx_boolean delivered = nyx_port_send_event_to_peer(linked.port, event);
        linked.owes_no_answer =
            divert->acked_in_place == 1 ||
            (delivered == NYX_FALSE && orvid::parted_since(linked.port, linked.peer_partings));
        answers.settled = answers.settled || linked.owes_no_answer;
        answers.dirty = answers.dirty || divert->buf_dirty != 0;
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
 * needed. */
void settle_divert(base_port_private *priv, base_pending_ack *record,
                   const orvid::LinkedPorts &sent_to, const SentAnswers &answers,
                   nyx_buf_divert *divert) EXCLUDES(orvid::internal_of(priv)->pending_lock)
{
    if (!answers.settled && !answers.dirty) {
        divert->acked_in_place = 0;
        divert->buf_dirty = 0;
        if (!orvid::release_unsettled(record))
            orvid::free_pending_ack(record);
        return;
    }
    orvid::Settled settled;
    {
        orvid::MutexLock pending(orvid::internal_of(priv)->pending_lock);
        settled = orvid::settle_divert_record(priv, record, sent_to, answers.dirty);
        const bool in_place = settled == orvid::Settled::in_place;
        divert->acked_in_place = in_place ? 1 : 0;
        if (settled != orvid::Settled::by_event)
            divert->buf_dirty = in_place ? record->buf_dirty : 0;
    }
    if (settled != orvid::Settled::owed_later)
        orvid::free_pending_ack(record);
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
                                         accepts_divert, orvid::divert_buffer};

} // namespace

extern "C" int32_t base_port_handle_buf_divert(nyx_port *port, nyx_event *event)
{
    return orvid::enter<kDivertEntry>(port, event);
}

int32_t orvid::divert_buffer(nyx_port *port, nyx_event *event, const SlotsWalk &walk)
{
    auto *divert = static_cast<nyx_buf_divert *>(event->module_event_data);
    if (divert == nullptr) {
        BASE_LOG(kDivertNoPayload);
        return -1;
    }
    const uint32_t arrival_identity = event->identity;
    base_port_private *priv = port->port_private;

    /* Counted and sent to from one reading of the slots, so both passes see
     * the same ports; the arrival's walk keeps the lists read valid. */
    orvid::LinkedPorts linked_ports(walk);
    if (linked_ports.size() == 0) {
        settle_unlinked(priv, divert);
        return 0;
    }
    /* Allocated outside pending_lock; listed before the first send, so that
     * an acknowledgement arriving during a send finds it. */
    base_pending_ack *record = nullptr;
    const orvid::Listing listing =
        linked_ports.complete() ? orvid::list_pending_ack(priv, {divert->frame_id, divert->buf_idx},
                                                          arrival_identity, linked_ports, &record)
                                : orvid::Listing::no_memory;
    switch (listing) {
    case orvid::Listing::no_memory: BASE_LOG(kDivertNoMemory); return -1;
    case orvid::Listing::no_node:
        /* Sent without a record, the buffer could never be acknowledged. */
        BASE_LOG(kDivertNoListNode);
        return -1;
    case orvid::Listing::nothing_owed:
        /* No linked port has a peer: nobody can hold the buffer. */
        divert->acked_in_place = 1;
        divert->buf_dirty = 0;
        return 0;
    case orvid::Listing::no_streams:
        /* The streams went meanwhile: nothing sent, nothing will answer. */
        divert->acked_in_place = 0;
        divert->buf_dirty = 0;
        return 0;
    case orvid::Listing::listed: break;
    }
    const SentAnswers answers = send_to_linked_ports(linked_ports, event, divert);
    settle_divert(priv, record, linked_ports, answers, divert);
    event->identity = arrival_identity;
    return 0;
}
