/* The library's own per-port state, kept out of the exported
 * base_port_private so that derived modules see only the fields they may
 * read. base_port_create allocates both records in one zero-filled block,
 * the exported one first, so the internal one is reached from it by address
 * alone; that holds because every base_port_private comes from there. */
#pragma once

#include "base_port.h"
#include "common/atomics.h"
#include "common/link_table.h"
#include "common/mutex_lock.h"
#include "common/spinning_lock.h"

namespace orvid {

struct module_internal; /* frame/module_internal.h */

/* The slots' lock-free protocol, stated here once; the code that keeps it
 * (stream/held_links.h for the walks, stream/link_table_change.h for the
 * changes) points here, and its atomics go through common/atomics.h.
 *
 * The event paths read a port's slots with no lock, from link tables of the
 * library's own (common/link_table.h); the exported slots (stream_info,
 * int_link_list, int_link_count) and the host's list nodes are read and
 * changed under links_lock only, so a host that moves or frees its nodes on
 * any change never has a walk reading them.
 *  - Publishing: every change is made under links_lock. A held slot
 *    publishes one table in slot_table (NULL while the slot is free), written in full and its
 * identity mirrored in slot_identity before it is published. A link appends in place (the entry,
 * then the longer length) while the table has room, and otherwise publishes a compacted copy with
 * room and retires the full one; a removed link's entry is cleared in place. Nothing but a link
 * needs memory: a table is taken from the port's own, and only one that outgrows its inline entries
 * allocates an array.
 *  - Holding: a walk raises the walk count of the table its slot publishes,
 *    then reads slot_table again. If the slot still publishes that table,
 *    the table stays as it was for as long as the walk holds it, but for
 *    entries cleared in place; otherwise it lets go and reads again. The
 *    second reading and a change's publishing of another table are in one
 *    total order with the change's look at the walk count: the change sees
 *    the walk, or the walk sees the new table.
 *  - Reclaiming: a table no longer published is retired, and whoever leaves
 *    it retired with no walk (the change, or the last walk to let go) gives
 *    its array back and frees it for the next change. No reclamation waits
 *    for a moment with no walk on the port: a retired table lasts only while
 *    a walk that could have read it holds it, so a slot keeps at most one
 *    table per walk in flight besides the published one.
 * The host's stream_info, valid only until release, is never read this
 * way. */
struct port_internal {
    explicit port_internal(pthread_mutex_t &exported_pending_lock)
        : pending_lock(exported_pending_lock)
    {
        /* Relaxed: the port is not yet handed to anyone. */
        for (LinkTable &table : tables)
            store(&table.state, uint32_t{kTableFree}, Order::relaxed);
    }

    /* What the event paths read: slot i's table (NULL when free), the
     * identity it holds (a hint until the table is held), and the tables. */
    Atomic<LinkTable *> slot_table[BASE_PORT_MAX_STREAMS];
    Atomic<uint32_t> slot_identity[BASE_PORT_MAX_STREAMS];
    LinkTable tables[kLinkTables];

    /* Guards the slots' stream_info, int_link_list and int_link_count, the
     * port's caps payload and the building of its tables, whoever changes
     * them. Taken after the port's lock by reserve, release and linking, and
     * alone by the lookups; never by the event paths. Nothing is taken while
     * it is held but, in address order, the same lock of one other port. */
    Mutex links_lock;

    /* The exported record's pending_lock, named for the analysis: it guards
     * pending_acks and pending_ack_count there.
     * Taken spinning briefly when contended (common/spinning_lock.h). Kept
     * past the tables, so that threads acknowledging a sink port's buffers
     * do not read it from the lines its diverting thread keeps changing. */
    SpinningMutexRef pending_lock;

    /* The module base_module_init made the port for, or NULL; its count of
     * live ports falls when the port is destroyed. */
    module_internal *owner = nullptr;
};

/* The block base_port_create allocates for one port. */
struct port_records {
    base_port_private exported;
    port_internal internal;
};

inline port_internal *internal_of(base_port_private *priv)
{
    return &reinterpret_cast<port_records *>(priv)->internal;
}

inline port_internal *internal_of(const nyx_port *port) { return internal_of(port->port_private); }

} // namespace orvid
