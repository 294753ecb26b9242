/* Fan-out of a diverted buffer that arrives at a sink port: one pending-ack
 * record counting the distinct linked ports and what each receiver owes, one
 * send to each of their peers, and the settlement of the acknowledgements
 * given in place.
 * Thread-safe: holds pending_lock only to list and to settle, never while
 * sending, so a peer may acknowledge from inside the send; takes no port's
 * lock (peers are read atomically). */
#include <cstdlib>

#include "common/log_lines.h"
#include "common/mutex_lock.h"
#include "common/port_internal.h"
#include "common/port_record.h"
#include "event/arrivals.h"
#include "event/event_ops.h"
#include "stream/linked_ports.h"
#include "stream/pending_ack.h"

namespace {

/* The peers' answers gathered over the sending pass. */
struct InPlaceAnswers {
    int32_t acked = 0;
    bool dirty = false;
};

/* Sends the divert once to the peer of each distinct linked port, under the
 * identity of the lowest slot that links it, and notes which sends were
 * answered in place. The answer words are cleared before every send so that
 * each peer's answer is read as its own. */
InPlaceAnswers send_to_linked_ports(orvid::LinkedPorts &linked_ports, nyx_event *event,
                                    nyx_buf_divert *divert)
{
    InPlaceAnswers answers;
    for (orvid::LinkedPort &linked : linked_ports) {
        event->identity = linked.identity;
        divert->acked_in_place = 0;
        divert->buf_dirty = 0;
        nyx_port_send_event_to_peer(linked.port, event);
        linked.answered_in_place = divert->acked_in_place == 1;
        if (linked.answered_in_place)
            answers.acked++;
        if (divert->buf_dirty != 0)
            answers.dirty = true;
    }
    return answers;
}

/* Counts the in-place answers off the record, each as its receiver's, and
 * tells the caller whether the buffer is acknowledged now (acked_in_place 1)
 * or later by event (0). A receiver that also answered by event during its
 * send is counted once: the record no longer awaits it. listed_generation:
 * the port's drain generation when this divert listed its record, or NULL
 * when it listed none; sent_to: the ports it was sent to. */
void settle_in_place_answers(base_port_private *priv, nyx_buf_divert *divert,
                             const InPlaceAnswers &answers, const uint32_t *listed_generation,
                             const orvid::LinkedPorts &sent_to)
    EXCLUDES(orvid::internal_of(priv)->pending_lock)
{
    base_pending_ack *completed = nullptr;
    {
        orvid::MutexLock pending(orvid::internal_of(priv)->pending_lock);
        base_pending_ack *record =
            orvid::count_in_place_answers(priv, {divert->frame_id, divert->buf_idx}, sent_to);
        if (record == nullptr) {
            /* Dropped by a drain during the sends. With every port sent to
             * answered in place nothing was owed, and the buffer is
             * acknowledged in place as without the drain; with a later answer
             * still owed, none will come, so it must not read as acknowledged.
             * Otherwise it was completed from inside a send and the peers'
             * words stand. */
            if (listed_generation != nullptr && orvid::drained_since(priv, *listed_generation)) {
                const bool all_in_place = answers.acked >= sent_to.size();
                divert->acked_in_place = all_in_place ? 1 : 0;
                divert->buf_dirty = all_in_place && answers.dirty ? 1 : 0;
            }
            return;
        }
        record->buf_dirty = (record->buf_dirty != 0 || answers.dirty) ? 1 : 0;
        if (record->ack_count != 0) {
            divert->acked_in_place = 0;
            divert->buf_dirty = 0;
            return;
        }
        orvid::unlist_pending_ack(priv, record);
        divert->acked_in_place = 1;
        divert->buf_dirty = record->buf_dirty;
        completed = record;
    }
    std::free(completed);
}

} // namespace

extern "C" int32_t base_port_handle_buf_divert(nyx_port *port, nyx_event *event)
{
    if (!orvid::has_private(port) || event == nullptr) {
        BASE_LOG(kDivertRefused, static_cast<void *>(port), static_cast<void *>(event));
        return -1;
    }
    if (port->direction == NYX_PORT_SRC) {
        /* No acknowledgement could find a record listed here, and the divert
         * would go back upstream. */
        BASE_LOG(kDivertAtSourcePort, port->name);
        return -1;
    }
    /* The same arrival as the event function's. */
    return orvid::deliver_arrival(port, event, -1, [port, event](const orvid::SlotsWalk &walk) {
        return orvid::divert_buffer(port, event, walk);
    });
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
    const int32_t linked = linked_ports.size();
    uint32_t generation = 0;
    bool listed = false;
    if (linked >= 1) {
        /* Allocated outside pending_lock; listed before the first send, so
         * that an acknowledgement arriving during a send finds it. */
        const orvid::Listing listing =
            linked_ports.complete()
                ? orvid::list_pending_ack(priv, {divert->frame_id, divert->buf_idx},
                                          arrival_identity, linked_ports, &generation)
                : orvid::Listing::no_memory;
        if (listing == orvid::Listing::no_memory) {
            BASE_LOG(kDivertNoMemory);
            return -1;
        }
        if (listing == orvid::Listing::no_node) {
            /* Sent without a record, the buffer could never be acknowledged. */
            BASE_LOG(kDivertNoListNode);
            return -1;
        }
        listed = listing == orvid::Listing::listed; /* not when the streams went meanwhile */
    }

    InPlaceAnswers answers;
    if (listed)
        answers = send_to_linked_ports(linked_ports, event, divert);
    if (listed && answers.acked == 0 && !answers.dirty) {
        /* Nothing to count off or merge: whatever became of the record, the
         * acknowledgement comes later, if at all, and the words say so. */
        divert->acked_in_place = 0;
        divert->buf_dirty = 0;
    } else {
        settle_in_place_answers(priv, divert, answers, listed ? &generation : nullptr,
                                linked_ports);
    }
    event->identity = arrival_identity;
    return 0;
}
