/* LinkedPorts; see linked_ports.h. */
#include "stream/linked_ports.h"

#include <cstdlib>
#include <cstring>

namespace orvid {

void LinkedPorts::copy(port_internal *internal, const SlotsView &slots)
{
    /* Each port once, under the identity of the lowest slot that links it. */
    for (int i = 0; i < BASE_PORT_MAX_STREAMS && complete_; i++) {
        if ((slots.held & (1u << i)) == 0)
            continue;
        const uint32_t identity = slots.identity[i];
        complete_ =
            for_each_unmarked(internal, i, slots.links[i], [this, identity](nyx_port *port) {
                return contains(port) || add(port, identity);
            });
    }
}

bool LinkedPorts::contains(const nyx_port *port) const
{
    for (int32_t i = 0; i < size_; i++) {
        if (items_[i].port == port)
            return true;
    }
    return false;
}

bool LinkedPorts::grow()
{
    const int32_t capacity = capacity_ * 2;
    auto *grown = static_cast<LinkedPort *>(std::malloc(sizeof(LinkedPort) * capacity));
    if (grown == nullptr)
        return false;
    std::memcpy(grown, items_, sizeof(LinkedPort) * size_);
    if (items_ != inline_items_)
        std::free(items_);
    items_ = grown;
    capacity_ = capacity;
    return true;
}

} // namespace orvid
