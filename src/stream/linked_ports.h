/* The distinct ports linked to a port over all its stream slots, each once,
 * with the identity of the lowest slot that links it, as one reading of the
 * slots found them: so a divert counts, records and sends to the same set
 * while reservation, release and peer links change elsewhere. The reading
 * first tells at most how many there are, so that the caller can make room
 * for them, and then hands each to the caller as it walks. When one slot
 * alone links, its published list already holds each port once and is
 * walked as it is; otherwise the slots are read again in full and the
 * caller tells which ports it has already. Nodes marked removed are passed
 * over. */
#pragma once

#include "base_port.h"
#include "stream/link_lists.h"

namespace orvid {

class LinkedPortsReading {
public:
    /* Inline, with the one-slot case's walk: the divert's fast path. */
    explicit LinkedPortsReading(const SlotsWalk &walk) : internal_(walk.internal())
    {
        if (walk.linking_slots(&only_index_, &only_links_, &only_identity_) > 1)
            read_all(walk); /* whatever this second reading finds */
    }
    LinkedPortsReading(const LinkedPortsReading &) = delete;
    LinkedPortsReading &operator=(const LinkedPortsReading &) = delete;

    /* At least the number of distinct ports each() visits: the nodes read,
     * marked ones included. */
    uint32_t most() const { return only_index_ >= 0 ? only_links_.length : most_; }

    /* Calls take(port, identity) once for each distinct unmarked port, in
     * slot order; has(port) tells a port taken already, asked only where
     * two slots link. */
    template <typename Take, typename Has> void each(Take &&take, Has &&has) const
    {
        if (only_index_ >= 0) {
            const uint32_t identity = only_identity_;
            for_each_unmarked(internal_, only_index_, only_links_,
                              [&take, identity](nyx_port *port) {
                                  take(port, identity);
                                  return true;
                              });
            return;
        }
        for (int i = 0; i < BASE_PORT_MAX_STREAMS && many_; i++) {
            if ((all_.held & (1u << i)) == 0)
                continue;
            const uint32_t identity = all_.identity[i];
            for_each_unmarked(internal_, i, all_.links[i], [&take, &has, identity](nyx_port *port) {
                if (!has(port))
                    take(port, identity);
                return true;
            });
        }
    }

    /* Whether each() would visit none. */
    bool none() const;

private:
    void read_all(const SlotsWalk &walk);

    port_internal *internal_;
    /* Set by linking_slots, whatever it finds. */
    int only_index_; /* the one slot that links, or -1 */
    MirroredLinks only_links_;
    uint32_t only_identity_;
    bool many_ = false; /* two slots or more linked: all_ holds the second reading */
    uint32_t most_ = 0; /* then their nodes in all */
    SlotsView all_;
};

} // namespace orvid
