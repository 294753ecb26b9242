/* LinkListCopy; see link_copy.h. */
#include "stream/link_copy.h"

#include "common/host_list.h"
#include "stream/slot_guard.h"

namespace orvid {

LinkListCopy::LinkListCopy(nyx_port *port, uint32_t identity)
{
    SlotLock lock(port);
    base_port_stream_data *slot = find_slot(port->port_private, identity);
    if (slot == nullptr)
        return;
    found_ = true;
    for_each_list_data(slot->int_link_list, [&](void *data) {
        list_ = nyx_list_append(list_, data, nullptr, nullptr);
    });
}

LinkListCopy::~LinkListCopy() { nyx_list_free_list(list_); }

} // namespace orvid
