/* The exactly-once ledger of diverted buffers: every divert that a module's
 * sink port takes in ends in exactly one of
 *  - acknowledged in place (the call's answer words read acked_in_place 1),
 *  - acknowledged upstream, once, by an event from that sink port,
 *  - dropped by a drain (its line kUnreservePendingAckDropped) when the port's last stream went,
 *  - refused by a failure its caller saw (the call answered failure),
 * or it reached no receiver at all (no linked port: nothing was sent and
 * nothing is owed). Never two of these; and once every stream is released,
 * never none. A drop logged while the divert's own call still runs does not
 * count when that call then reports the buffer acknowledged in place: what
 * the caller was told wins.
 *
 * Beside the outcome it keeps, when told, who got the buffer beyond the
 * module and how each of them answered, and holds the outcome to them: never
 * acknowledged (in place or upstream) before every receiver that got it has
 * answered; no receiver's first answer refused as one no record awaits.
 * A buffer dropped after its call returned though every receiver that got it
 * had its answer taken is counted apart (held_to_drain): a send the host was
 * asked to make owes its answer even when nobody got it, so the buffer waits
 * for its stream to go, and the drain gives it back with its line. A
 * receiver the ledger cannot follow (another module's port) is named NULL
 * and keeps those rules off its buffer.
 *
 * Buffers are told apart by (sink port, identity, frame id, buffer index),
 * as the library keys its records; when several diverts share a key, an
 * outcome goes to the oldest one still open, as the library answers the
 * oldest record first. Single-threaded: a caller on several threads keeps
 * every call under one lock of its own. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base_port.h"

namespace ppbase_checks {

class DivertLedger {
public:
    /* A divert starts at a module's sink port (before the call). */
    void divert_begins(const nyx_port *sink, const nyx_event *event);
    /* The innermost running divert of this event sent it to one receiver. */
    void fanned_out(const nyx_event *event);
    /* How the module took a receiver's acknowledgement event. */
    enum class Verdict {
        Taken,      /* the event function answered TRUE */
        NotAwaited, /* refused as no record's awaited answer (its own line) */
        Refused,    /* refused otherwise: no record, no stream, ... */
        Unable,     /* the receiver has no peer: it reached nobody */
    };
    struct Ticket {
        size_t entry = SIZE_MAX;
        size_t reception = 0;
    };
    /* The innermost running divert of this event reaches receiver (the host
     * port that gets it; NULL for one whose answers are not followed), which
     * owes its answer from now; an empty ticket when no divert of the event
     * runs. An answer in place is that ticket's answer_ends(Taken). */
    Ticket received(const nyx_event *event, const void *receiver, const void *out_of = nullptr);
    /* The receiver starts answering buffer (frame_id, buf_idx) by event: the
     * oldest of its receptions of it still unanswered. An empty ticket when
     * it holds none (a second answer, or a stray one). Given the module
     * port it arrives at, the answer is taken as the module takes it: the
     * oldest unanswered reception sent out of that port, else the oldest to
     * that port's peer (arrival_peer), whoever answers. */
    Ticket answer_begins(const void *receiver, int32_t frame_id, int32_t buf_idx,
                         const void *arrival = nullptr, const void *arrival_peer = nullptr);
    void answer_ends(Ticket ticket, Verdict verdict);
    /* The innermost running divert of this event returned: refused when its
     * caller was told it failed; the payload's words are read now. */
    void divert_ends(const nyx_event *event, bool refused);

    void acknowledged_upstream(const nyx_port *sink, uint32_t identity, int32_t frame_id,
                               int32_t buf_idx);
    /* A drain dropped the buffer; since: now() before the release that
     * drained began (a divert that ended before it had nothing more coming
     * to it during its call). */
    void dropped(const nyx_port *sink, uint32_t identity, int32_t frame_id, int32_t buf_idx,
                 uint64_t since);
    /* The ledger's clock: ticks at every divert's end. */
    uint64_t now() const { return clock_; }

    /* Every divert at these ports must be settled now (their streams are all
     * released); they are forgotten afterwards, so the addresses may be used
     * again. */
    void ports_released(const std::vector<nyx_port *> &ports);
    /* Diverts that were owed and have no outcome. */
    std::vector<std::string> unsettled() const;
    /* Broken rules seen so far: two outcomes, or one for nothing owed. */
    const std::vector<std::string> &violations() const { return violations_; }

    enum class Outcome { None, Owed, InPlace, Upstream, Dropped, Refused, NoReceiver };
    /* Of the latest divert at the sink port with this frame id and index. */
    Outcome outcome_of(const nyx_port *sink, int32_t frame_id, int32_t buf_idx) const;
    static const char *outcome_name(Outcome outcome);

    struct Tally {
        long in_place = 0, upstream = 0, dropped = 0, refused = 0, no_receiver = 0;
        long held_to_drain = 0;   /* dropped though every receiver that got it answered */
        long answers_refused = 0; /* first answers of receivers refused as not awaited */
        long unable = 0;          /* receivers that got a buffer and had no peer to answer */
    };
    Tally tally() const { return tally_; }

private:
    enum class State { Running, Owed, InPlace, Refused, NoReceiver };
    struct Key {
        const nyx_port *sink;
        uint32_t identity;
        int32_t frame_id;
        int32_t buf_idx;
        bool operator==(const Key &other) const;
    };
    enum class Answer { Owed, Answering, Taken, NotTaken };
    struct Reception {
        const void *receiver; /* NULL: not followed */
        Answer answer;
        const void *out_of; /* the module port it was sent out of, when known */
    };
    struct Entry {
        Key key;
        std::string name;                 /* described while the port may still exist */
        const nyx_event *event = nullptr; /* while running */
        State state = State::Running;
        int sends = 0;
        int upstream = 0;
        int drops = 0;
        uint64_t ended_at = 0;
        std::vector<Reception> receptions;
    };

    Entry *running(const nyx_event *event);
    Entry *open_entry(const Key &key);
    static uint64_t buffer_of(int32_t frame_id, int32_t buf_idx);
    void index_entries();
    /* The first receiver that got the buffer and has not answered (or,
     * answering_counts, not started to), or NULL. */
    static const Reception *unanswered(const Entry &entry, bool answering_counts);
    void check_answered(const Entry &entry, const char *outcome);
    void close_without_outcome(Entry &entry, State state, long &count, const char *how);
    void settle(const Key &key, bool upstream, uint64_t since);
    void violation(const char *format, ...) __attribute__((format(printf, 2, 3)));

    std::vector<Entry> entries_;
    /* Positions in entries_ by (frame id, buffer index), in order. */
    std::unordered_map<uint64_t, std::vector<size_t>> by_buffer_;
    std::vector<std::string> violations_;
    Tally tally_;
    uint64_t clock_ = 0;
};

} // namespace ppbase_checks
