/* LinkedPortSnapshot; see linked_ports.h. */
#include "stream/linked_ports.h"

#include <cstdlib>
#include <cstring>

#include "common/host_list.h"
#include "stream/slot_guard.h"

namespace orvid {

LinkedPortSnapshot::LinkedPortSnapshot(nyx_port *port)
{
    SlotLock lock(port);
    for (const base_port_stream_data &slot : port->port_private->streams) {
        if (slot.stream_info == nullptr)
            continue;
        const uint32_t identity = slot.stream_info->identity;
        for_each_list_data(slot.int_link_list, [&](void *data) {
            auto *linked = static_cast<nyx_port *>(data);
            if (complete_ && !contains(linked))
                complete_ = add(linked, identity);
        });
    }
}

LinkedPortSnapshot::~LinkedPortSnapshot()
{
    if (items_ != inline_items_)
        std::free(items_);
}

bool LinkedPortSnapshot::contains(const nyx_port *port) const
{
    for (const LinkedPort &item : *this) {
        if (item.port == port)
            return true;
    }
    return false;
}

bool LinkedPortSnapshot::add(nyx_port *port, uint32_t identity)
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
