/* The distinct ports linked to a port over all its stream slots, each once,
 * with the identity of the lowest slot that links it, as one reading of the
 * slots found them: so a divert counts and sends to the same set while
 * reservation and release go on elsewhere. When one slot alone links, its
 * published list is that set (a list holds each port once) and is walked
 * where it lies, valid for as long as the registered walk that read it: no
 * copy. Otherwise the slots are read again in full and the set is copied.
 * Small sets (every port a module can have) live inside the object; larger
 * ones grow on the heap. */
#pragma once

#include "base_port.h"
#include "common/host_list.h"
#include "stream/link_lists.h"

namespace orvid {

struct LinkedPort {
    nyx_port *port;
    uint32_t identity;
};

class LinkedPorts {
public:
    explicit LinkedPorts(const SlotsWalk &walk)
    {
        if (walk.linking_slots(&only_list_, &only_identity_) > 1) {
            only_list_ = nullptr;
            copy(walk.read_all()); /* whatever this second reading finds */
            return;
        }
        for_each_list_data(only_list_, [this](void *) { size_++; });
    }
    ~LinkedPorts();
    LinkedPorts(const LinkedPorts &) = delete;
    LinkedPorts &operator=(const LinkedPorts &) = delete;

    /* False when a set past the inline size could not be allocated. */
    bool complete() const { return complete_; }
    int32_t size() const { return size_; }

    /* Calls visit(port, identity) for each linked port once. */
    template <typename Visit> void for_each(Visit &&visit) const
    {
        if (only_list_ != nullptr) {
            for_each_list_data(only_list_, [&](void *data) {
                visit(static_cast<nyx_port *>(data), only_identity_);
            });
            return;
        }
        for (int32_t i = 0; i < size_; i++)
            visit(items_[i].port, items_[i].identity);
    }

private:
    static constexpr int32_t kInlineCapacity =
        BASE_PORT_MAX_STREAMS * BASE_MODULE_PORTS_PER_DIRECTION;

    void copy(const SlotsView &slots);
    bool contains(const nyx_port *port) const;
    bool add(nyx_port *port, uint32_t identity);

    nyx_list *only_list_ = nullptr; /* the one linking slot's list, walked in place */
    uint32_t only_identity_ = 0;
    LinkedPort *items_ = inline_items_;
    int32_t size_ = 0;
    int32_t capacity_ = kInlineCapacity;
    bool complete_ = true;
    LinkedPort inline_items_[kInlineCapacity];
};

} // namespace orvid
