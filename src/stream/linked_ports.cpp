/* LinkedPorts; see linked_ports.h. */
#include "stream/linked_ports.h"

#include <cstdlib>
#include <cstring>

namespace orvid {

LinkedPorts::LinkedPorts(const SlotsWalk &walk)
{
    nyx_list *only_list = nullptr;
    uint32_t only_identity = 0;
    if (walk.linking_slots(&only_list, &only_identity) > 1) {
        copy(walk.read_all()); /* whatever this second reading finds */
    } else {
        /* A list holds each port once: nothing to look up. */
        for_each_list_data(only_list, [&](void *data) {
            if (complete_)
                complete_ = add(static_cast<nyx_port *>(data), only_identity);
        });
    }
}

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
    items_[size_++] = {port, identity, load_peer(port), false};
    return true;
}

} // namespace orvid
