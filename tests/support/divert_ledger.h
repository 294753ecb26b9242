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
 * Buffers are told apart by (sink port, identity, frame id, buffer index),
 * as the library keys its records; when several diverts share a key, an
 * outcome goes to the oldest one still open, as the library answers the
 * oldest record first. Single-threaded. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base_port.h"

namespace ppbase_checks {

class DivertLedger {
public:
    /* A divert starts at a module's sink port (before the call). */
    void divert_begins(const nyx_port *sink, const nyx_event *event);
    /* The innermost running divert of this event sent it to one receiver. */
    void fanned_out(const nyx_event *event);
    /* The innermost running divert of this event returned: refused when its
     * caller was told it failed; the payload's words are read now. */
    void divert_ends(const nyx_event *event, bool refused);

    void acknowledged_upstream(const nyx_port *sink, uint32_t identity, int32_t frame_id,
                               int32_t buf_idx);
    void dropped(const nyx_port *sink, uint32_t identity, int32_t frame_id, int32_t buf_idx);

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
    struct Entry {
        Key key;
        std::string name;       /* described while the port may still exist */
        const nyx_event *event; /* while running */
        State state = State::Running;
        int sends = 0;
        int upstream = 0;
        int drops = 0;
    };

    Entry *running(const nyx_event *event);
    Entry *open_entry(const Key &key);
    void close_without_outcome(Entry &entry, State state, long &count, const char *how);
    void settle(const Key &key, bool upstream);
    void violation(const char *format, ...) __attribute__((format(printf, 2, 3)));

    std::vector<Entry> entries_;
    std::vector<std::string> violations_;
    Tally tally_;
};

} // namespace ppbase_checks
