/* The distinct ports linked to a port over all its stream slots, each once,
 * with the identity of the lowest slot that links it: taken in one piece
 * under the port's slot lock, so that a divert counts and sends to the same
 * set while reservation and release go on elsewhere. Small sets (every port
 * a module can have) live inside the object; larger ones grow on the heap. */
#pragma once

#include "base_port.h"
#include "common/port_internal.h"

namespace orvid {

struct LinkedPort {
    nyx_port *port;
    uint32_t identity;
};

class LinkedPortSnapshot {
public:
    explicit LinkedPortSnapshot(nyx_port *port) EXCLUDES(internal_of(port)->links_lock);
    ~LinkedPortSnapshot();
    LinkedPortSnapshot(const LinkedPortSnapshot &) = delete;
    LinkedPortSnapshot &operator=(const LinkedPortSnapshot &) = delete;

    /* False when a set past the inline size could not be allocated. */
    bool complete() const { return complete_; }
    int32_t size() const { return size_; }
    const LinkedPort *begin() const { return items_; }
    const LinkedPort *end() const { return items_ + size_; }

private:
    static constexpr int32_t kInlineCapacity = BASE_PORT_MAX_STREAMS * BASE_MODULE_PORTS_PER_DIRECTION;

    bool contains(const nyx_port *port) const;
    bool add(nyx_port *port, uint32_t identity);

    LinkedPort inline_items_[kInlineCapacity];
    LinkedPort *items_ = inline_items_;
    int32_t size_ = 0;
    int32_t capacity_ = kInlineCapacity;
    bool complete_ = true;
};

} // namespace orvid
