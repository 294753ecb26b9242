/* A divert's own pending-ack record, from its making to its settlement, in
 * one place: made with a send for each distinct linked port, listed at the
 * sink port before the first send, sent, its answers given in place noted,
 * and settled, telling the divert's caller whether the buffer is
 * acknowledged now or later by event. The record's protocol with the
 * acknowledgements and the drain is stream/pending_ack.h. Inline: the
 * divert's fast path. */
#pragma once

#include <new>

#include "base_port.h"
#include "common/mutex_lock.h"
#include "common/port_record.h"
#include "stream/pending_ack.h"

namespace orvid {

/* What listing the record found. */
enum class Listing {
    listed,
    no_streams, /* the port holds no stream any more: no drain would drop it */
    no_node,    /* the host could not make the list node */
};

class DivertRecord {
public:
    /* Room for sends out of at most `most` linked ports, none added yet;
     * made() is false without memory. */
    DivertRecord(base_pending_ack_key key, uint32_t identity, uint32_t most)
        : record_(
              static_cast<pending_record *>(::malloc(kSendsOffset + sizeof(pending_send) * most)))
    {
        if (record_ == nullptr)
            return;
        record_->exported = {key.frame_id, key.buf_idx, identity, 0, 0};
        new (&record_->sends) Plain<int32_t>();
        record_->sends.set(0);
        new (&record_->hold) Atomic<uint32_t>();
    }
    /* Frees a record that was never listed; a listed one is freed by its
     * settlement, or left listed to its acknowledgements. */
    ~DivertRecord()
    {
        if (record_ != nullptr)
            free_pending_ack(&record_->exported);
    }
    DivertRecord(const DivertRecord &) = delete;
    DivertRecord &operator=(const DivertRecord &) = delete;

    bool made() const { return record_ != nullptr; }
    /* Sends added; owed() of them had a peer when the ports were read. */
    int32_t sends() const { return record_->sends.get(); }
    int32_t owed() const { return record_->exported.ack_count; }

    /* Whether a send out of port was added: a port linked over two slots is
     * sent to once. */
    bool sends_out_of(const nyx_port *port) const
    {
        const pending_send *send = sends_of(record_);
        for (const pending_send *const end = send + record_->sends.get(); send != end; send++) {
            if (send->out_of.get() == port)
                return true;
        }
        return false;
    }

    /* Adds the send out of port under identity, owed when port has a peer
     * now; at most the `most` sends the record was made for. */
    void add_send(nyx_port *port, uint32_t identity)
    {
        nyx_port *receiver = load_peer(port);
        const int32_t sends = record_->sends.get();
        pending_send *send = new (&sends_of(record_)[sends]) pending_send();
        send->out_of.set(port);
        send->receiver.set(receiver);
        send->identity.set(identity);
        send->owed.set(receiver != nullptr);
        send->no_answer.set(false);
        record_->sends.set(sends + 1);
        record_->exported.ack_count += receiver != nullptr ? 1 : 0;
    }

    /* Lists the record at the sink port, before its first send. Anything but
     * listed leaves the list and its count as they were. */
    Listing list(base_port_private *priv) EXCLUDES(internal_of(priv)->pending_lock)
    {
        MutexLock pending(internal_of(priv)->pending_lock);
        if (load_reserved_count(priv) == 0)
            return Listing::no_streams;
        nyx_list *listed =
            nyx_list_append(priv->pending_acks, &record_->exported, nullptr, nullptr);
        if (listed == nullptr)
            return Listing::no_node; /* the list is as it was: keep its head */
        priv->pending_acks = listed;
        priv->pending_ack_count++;
        owed_at_listing_ = record_->exported.ack_count;
        return Listing::listed;
    }

    /* Sends the divert once out of each owed send's port, under its
     * identity, unless the port has no peer right before it (the send is
     * then not made, and owes nothing), and notes the sends answered in
     * place. Whatever the host answers, a send it was asked to make is owed
     * until answered. The answer words are cleared before every send so
     * that each peer's answer is read as its own. Reads only what the divert
     * wrote before listing, and writes only its own notes: no lock. */
    void send(nyx_event *event, nyx_buf_divert *divert)
    {
        pending_send *send = sends_of(record_);
        for (pending_send *const end = send + record_->sends.get(); send != end; send++) {
            if (send->receiver.get() == nullptr)
                continue; /* not made, never owed */
            nyx_port *out_of = send->out_of.get();
            if (load_peer(out_of) == nullptr) {
                note_no_answer(send); /* parted since: not made */
                continue;
            }
            event->identity = send->identity.get();
            divert->acked_in_place = 0;
            divert->buf_dirty = 0;
            nyx_port_send_event_to_peer(out_of, event);
            if (divert->acked_in_place == 1)
                note_no_answer(send);
            dirty_ |= divert->buf_dirty != 0;
        }
    }

    /* Settles the answers noted and tells the caller whether the buffer is
     * acknowledged now (acked_in_place 1, with the merged dirty flag) or
     * later by event (0). When an event completed the record during the
     * sends, the acknowledgement went upstream already: the dirty word stays
     * as the peers left it, and the buffer must not read as acknowledged
     * twice. When the drain took it with answers still owed, none will come,
     * and it must not read as acknowledged at all. With nothing to count off
     * or merge, the answer is "later" whatever became of the record, and
     * pending_lock is not needed. */
    void settle(base_port_private *priv, nyx_buf_divert *divert)
        EXCLUDES(internal_of(priv)->pending_lock)
    {
        pending_record *record = record_;
        record_ = nullptr; /* listed: freed below, or left to its answers */
        if (noted_ == 0 && !dirty_) {
            divert->acked_in_place = 0;
            divert->buf_dirty = 0;
            if (mark_hold_end(record, kReleasedByDivert))
                free_pending_ack(&record->exported);
            return;
        }
        Settled settled;
        {
            MutexLock pending(internal_of(priv)->pending_lock);
            settled = settle_listed(priv, record);
            const bool in_place = settled == Settled::in_place;
            divert->acked_in_place = in_place ? 1 : 0;
            if (settled != Settled::by_event)
                divert->buf_dirty = in_place ? record->exported.buf_dirty : 0;
        }
        if (settled != Settled::owed_later)
            free_pending_ack(&record->exported);
    }

private:
    enum class Settled {
        owed_later,    /* answers are still owed by event: the record stays listed */
        in_place,      /* nothing more is owed: acknowledged in place */
        by_event,      /* the last answer came by event during the sends */
        dropped_owing, /* the drain took it while answers were owed */
    };

    void note_no_answer(pending_send *send)
    {
        send->no_answer.set(true);
        noted_++;
    }

    /* Counts off each noted send whose answer is still owed, once (all at
     * once when every owed send was noted), merges the dirty flag and ends
     * the hold; unlists the record when nothing more is owed. Every result
     * but owed_later leaves it unlisted for the caller to free. */
    Settled settle_listed(base_port_private *priv, pending_record *record)
        REQUIRES(internal_of(priv)->pending_lock)
    {
        base_pending_ack *ack = &record->exported;
        /* Relaxed: the other ends are marked under pending_lock, held here. */
        const uint32_t ended = load(&record->hold, Order::relaxed);
        if ((ended & kCompletedByEvent) != 0)
            return Settled::by_event;
        if (noted_ == owed_at_listing_) {
            ack->ack_count = 0;
        } else {
            pending_send *send = sends_of(record);
            for (pending_send *const end = send + record->sends.get(); send != end; send++) {
                if (send->no_answer.get() && send->owed.get()) {
                    send->owed.set(false);
                    ack->ack_count--;
                }
            }
        }
        if (dirty_)
            ack->buf_dirty = 1; /* the record's flag is 0 or 1 */
        const bool listed = (ended & kDroppedByDrain) == 0;
        if (ack->ack_count == 0) {
            if (listed)
                unlist(priv, ack);
            return Settled::in_place;
        }
        if (!listed)
            return Settled::dropped_owing;
        mark_hold_end(record, kReleasedByDivert);
        return Settled::owed_later;
    }

    pending_record *record_;
    int32_t owed_at_listing_ = 0;
    int32_t noted_ = 0;  /* sends that owe no answer: answered in place, or not made */
    bool dirty_ = false; /* a peer reported the buffer dirty */
};

} // namespace orvid
