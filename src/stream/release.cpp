/* Releasing a stream on a port: the links to and from the linked ports' slots
 * go, one pair of ports at a time under both slot locks, the slot is cleared,
 * and with the port's last stream its outstanding divert acknowledgements are
 * discarded without being sent. None of it needs memory: a removal clears
 * an entry and takes a host node out.
 * Thread-safe: runs under the port's lock, which the host does not hold. */
#include "common/log_lines.h"
#include "common/mutex_lock.h"
#include "common/port_internal.h"
#include "common/port_record.h"
#include "stream/link_table_change.h"
#include "stream/pending_ack.h"
#include "stream/slot_guard.h"
#include "stream/stream_ops.h"

namespace {

void clear_slot(nyx_port *port, base_port_stream_data *slot)
    REQUIRES(orvid::internal_of(port)->links_lock)
{
    orvid::unpublish_slot(port, slot);
    slot->stream_private = nullptr;
    slot->stream_info = nullptr;
}

/* Undoes one link of the slot: the port leaves the linked port's list for
 * the identity, and the linked port leaves the slot's own list, together.
 * -1, with both lists as they were, when the linked port holds no slot for
 * the identity. */
int32_t unlink_pair(nyx_port *port, base_port_stream_data *slot, nyx_port *linked,
                    uint32_t identity)
    EXCLUDES(orvid::internal_of(port)->links_lock, orvid::internal_of(linked)->links_lock)
{
    orvid::PairSlotLock lock(port, linked);
    if (!orvid::lists_link(port, slot, linked))
        return 0; /* undone meanwhile from the other end */
    base_port_stream_data *linked_slot = orvid::find_slot(linked->port_private, identity);
    if (linked_slot == nullptr)
        return -1;
    orvid::remove_link(linked, linked_slot, port);
    orvid::remove_link(port, slot, linked);
    return 0;
}

/* Unlinks the slot from every linked port, in list order, and clears it. The
 * slot is cleared in the same hold of its lock that finds it unlinked, so no
 * new link can slip in between. -1 when a linked port holds no slot for the
 * identity: the links to the ports listed before it are undone at both ends,
 * and the slot stays reserved with the rest as they were. */
int32_t release_slot(nyx_port *port, base_port_stream_data *slot, uint32_t identity)
    REQUIRES(orvid::host_lock(port)) EXCLUDES(orvid::internal_of(port)->links_lock)
{
    for (;;) {
        nyx_port *linked;
        {
            orvid::SlotLock lock(port);
            linked = slot->int_link_count < 1 ? nullptr : orvid::first_link(port, slot);
            if (linked == nullptr) {
                clear_slot(port, slot);
                return 0;
            }
        }
        if (unlink_pair(port, slot, linked, identity) != 0)
            return -1;
    }
}

} // namespace

nyx_boolean base_port_check_caps_unreserve(nyx_port *port, uint32_t identity)
{
    if (!orvid::has_private(port)) {
        BASE_LOG(kUnreserveRefused);
        return NYX_FALSE;
    }
    orvid::MutexLock lock(orvid::host_lock(port));
    base_port_private *priv = orvid::private_of(port);
    base_port_stream_data *slot = orvid::find_slot(priv, identity);
    if (slot == nullptr) {
        BASE_LOG(kUnreserveNotPresent, identity);
        return NYX_FALSE;
    }
    if (release_slot(port, slot, identity) != 0) {
        lock.unlock();
        BASE_LOG(kUnreserveUnlinkFailed);
        return NYX_FALSE;
    }
    if (orvid::lower_reserved_count_and_drain(port) < 0) {
        BASE_LOG(kUnreserveCountBelowZero);
        return NYX_FALSE;
    }
    return NYX_TRUE;
}
