/* LinkedPorts; see linked_ports.h. */
#include "stream/linked_ports.h"

#include <cstdlib>
#include <cstring>

namespace orvid {

LinkedPorts::~LinkedPorts()
{
    if (items_ != inline_items_)
        std::free(items_);
}

void LinkedPorts::copy(const SlotsView &slots)
{
    /* Each port once, under the identity of the lowest slot that links it. */
    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
        if ((slots.held & (1u << i)) == 0)
            continue;
        for_each_list_data(slots.links[i], [&](void *data) {
            auto *linked = static_cast<nyx_port *>(data);
            if (complete_ && !contains(linked))
                complete_ = add(linked, slots.identity[i]);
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

bool LinkedPorts::add(nyx_port *port, uint32_t identity)
{
    if (size_ == capacity_) {
        const int32_t capacity = capacity_ * 2;
        auto *grown = static_cast<LinkedPort *>(std::malloc(sizeof(LinkedPort) * capacity));
        if (grown == nullptr)
            return false;
        std::memcpy(grown, items_, sizeof(LinkedPort) * size_);
        if (items_ != inline_items_)
            std::free(items_);
        items_ = grown;
        capacity_ = capacity;
    }
    items_[size_++] = {port, identity};
    return true;
}

} // namespace orvid
