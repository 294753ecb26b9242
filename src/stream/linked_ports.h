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

#include <new>

#include "base_port.h"
#include "stream/held_links.h"

namespace orvid {

class LinkedPortsReading {
public:
    /* Inline: the divert's fast path. Only the slots that link are held,
     * in slot order. */
    explicit LinkedPortsReading(port_internal *internal)
    {
        /* Unrolled: a free slot costs a load and a test. */
#pragma GCC unroll 4
        for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
            LinkTable *table = HeldLinks::pin(internal, i, HeldLinks::read_published(internal, i));
            if (table == nullptr)
                continue;
            HeldLinks *slot = new (&held_[count_]) HeldLinks(table);
            if (slot->length() == 0) {
                slot->~HeldLinks();
                continue;
            }
            most_ += slot->length();
            count_++;
        }
    }
    ~LinkedPortsReading()
    {
        for (int i = 0; i < count_; i++)
            held_[i].~HeldLinks();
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
        if (count_ == 1) {
            const uint32_t identity = held_[0].identity();
            held_[0].each([&take, identity](nyx_port *port) {
                take(port, identity);
                return true;
            });
            return;
        }
        for (int i = 0; i < count_; i++) {
            const uint32_t identity = held_[i].identity();
            held_[i].each([&take, &has, identity](nyx_port *port) {
                if (!has(port))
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
    /* held_[0..count_) are constructed, each holding a slot's table. */
    union {
        HeldLinks held_[BASE_PORT_MAX_STREAMS];
    };
    int count_ = 0;
    uint32_t most_ = 0;
};

} // namespace orvid
