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
        // After a failed append the remaining entries are skipped; otherwise, failing at the
        // second of three links, the copy would restart with the third alone.
        if (!complete_)
            return;
        nyx_list *grown = nyx_list_append(list_, data, nullptr, nullptr);
        if (grown == nullptr) {
            nyx_list_free_list(list_);
            // Stored in list_ below, so the destructor does not free the same nodes again.
            grown = nullptr;
            complete_ = false;
        }
        list_ = grown;
    });
}

LinkListCopy::~LinkListCopy() { nyx_list_free_list(list_); }

} // namespace orvid
