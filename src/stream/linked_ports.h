/* The distinct ports linked to a port over all its stream slots, each once,
 * with the identity of the lowest slot that links it and the receiver a send
 * out of it reaches, as one reading of the slots found them: so a divert
 * counts, records and sends to the same set while reservation, release and
 * peer links change elsewhere. When one slot alone links, its published list
 * already holds each port once and is copied as it is; otherwise the slots
 * are read again in full and each port is taken once. Nodes marked removed
 * are passed over. Each port's peer is
 * read as the port is taken, without its lock. Small sets (every port a
 * module can have) live inside the object; larger ones grow on the heap. */
#pragma once

#include <cstdlib>

#include "base_port.h"
#include "common/host_list.h"
#include "common/port_record.h"
#include "stream/link_lists.h"

namespace orvid {

struct LinkedPort {
    nyx_port *port;
    nyx_port *receiver; /* port's peer as read: NULL for a port without one */
    uint32_t identity;
    uint32_t peer_partings; /* port's partings count, read before its peer */
    bool owes_no_answer;    /* the sender's note: answered in place, or reached no one */
};

class LinkedPorts {
public:
    /* Inline, with the one-slot case's loop: the divert's fast path. */
    explicit LinkedPorts(const SlotsWalk &walk)
    {
        int only_index = -1;
        MirroredLinks only_links;
        uint32_t only_identity = 0;
        if (walk.linking_slots(&only_index, &only_links, &only_identity) > 1) {
            copy(walk.internal(), walk.read_all()); /* whatever this second reading finds */
            return;
        }
        /* A list links each port once: nothing to look up. */
        complete_ = for_each_unmarked(
            walk.internal(), only_index, only_links,
            [this, only_identity](nyx_port *port) { return add(port, only_identity); });
    }
    ~LinkedPorts()
    {
        if (items_ != inline_items_)
            std::free(items_);
    }
    LinkedPorts(const LinkedPorts &) = delete;
    LinkedPorts &operator=(const LinkedPorts &) = delete;

    /* False when a set past the inline size could not be allocated. */
    bool complete() const { return complete_; }
    int32_t size() const { return size_; }

    /* Each linked port once, in slot order. */
    LinkedPort *begin() { return items_; }
    LinkedPort *end() { return items_ + size_; }
    const LinkedPort *begin() const { return items_; }
    const LinkedPort *end() const { return items_ + size_; }

private:
    static constexpr int32_t kInlineCapacity =
        BASE_PORT_MAX_STREAMS * BASE_MODULE_PORTS_PER_DIRECTION;

    void copy(port_internal *internal, const SlotsView &slots);
    bool contains(const nyx_port *port) const;
    bool grow();

    /* Takes port with its receiver; false when the set could not grow. */
    bool add(nyx_port *port, uint32_t identity)
    {
        if (size_ == capacity_ && !grow())
            return false;
        const uint32_t partings = load_peer_partings(port);
        items_[size_++] = {port, load_peer(port), identity, partings, false};
        return true;
    }

    LinkedPort *items_ = inline_items_;
    int32_t size_ = 0;
    int32_t capacity_ = kInlineCapacity;
    bool complete_ = true;
    LinkedPort inline_items_[kInlineCapacity];
};

} // namespace orvid
