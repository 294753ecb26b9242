/* The distinct ports linked to a port over all its stream slots, each once,
 * with the identity of the lowest slot that links it, as one reading of the
 * slots found them: so a divert counts, records and sends to the same set
 * while reservation, release and peer links change elsewhere. The reading
 * holds the tables of the slots that link, tells at most how many ports
 * there are, so that the caller can make room for them, and then hands each
 * to the caller. When one slot alone links, its table holds each port once
 * and is walked as it is; otherwise the caller tells which ports it has
 * already. */
#pragma once

#include "base_port.h"
#include "stream/held_links.h"

namespace orvid {

class LinkedPortsReading {
public:
    /* Inline: the divert's fast path. */
    explicit LinkedPortsReading(port_internal *internal)
    {
        for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
            HeldLinks &slot = slots_[i];
            if (!slot.hold(internal, i))
                continue;
            if (slot.length() == 0) {
                slot.let_go();
                continue;
            }
            most_ += slot.length();
            linking_++;
        }
    }
    LinkedPortsReading(const LinkedPortsReading &) = delete;
    LinkedPortsReading &operator=(const LinkedPortsReading &) = delete;

    /* At least the number of distinct ports each() visits: the entries read,
     * removed ones included. */
    uint32_t most() const { return most_; }

    /* Calls take(port, identity) once for each distinct linked port, in slot
     * order; has(port) tells a port taken already, asked only where two
     * slots link. */
    template <typename Take, typename Has> void each(Take &&take, Has &&has) const
    {
        const bool one_slot = linking_ == 1;
        for (const HeldLinks &slot : slots_) {
            if (!slot.held())
                continue;
            const uint32_t identity = slot.identity();
            slot.each([&take, &has, identity, one_slot](nyx_port *port) {
                if (one_slot || !has(port))
                    take(port, identity);
                return true;
            });
        }
    }

    /* Whether each() would visit none. */
    bool none() const
    {
        bool none = true;
        each([&none](nyx_port *, uint32_t) { none = false; }, [](nyx_port *) { return false; });
        return none;
    }

private:
    HeldLinks slots_[BASE_PORT_MAX_STREAMS];
    uint32_t most_ = 0;
    int linking_ = 0; /* slots with entries */
};

} // namespace orvid
