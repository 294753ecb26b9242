/* The event paths' reading of a port's slots with no lock: a walk holds the
 * link table a slot publishes for as long as it reads it, and lets go when
 * done; the last to let go of a retired table reclaims it. The protocol is
 * stated in port_internal.h. Inline, so that a walk's reading stays in
 * registers. */
#pragma once

#include "base_port.h"
#include "common/atomics.h"
#include "common/port_internal.h"

namespace orvid {

/* Gives a retired table's array back and frees the table, when nobody holds
 * it and nobody else does so already. Any thread, no lock. */
void reclaim_if_unheld(LinkTable *table) __attribute__((noinline));

/* One walk's hold of the table a slot published: the entries up to the
 * length read when the hold began. */
class HeldLinks {
public:
    HeldLinks() = default;
    ~HeldLinks() { let_go(); }
    HeldLinks(const HeldLinks &) = delete;
    HeldLinks &operator=(const HeldLinks &) = delete;

    /* Holds the table that slot index of the port publishes; false, holding
     * nothing, when the slot is free. */
    bool hold(port_internal *internal, int index)
    {
        return hold_published(internal, index, read_published(internal, index));
    }

    /* The same, from a reading of the slot's table already made. */
    bool hold_published(port_internal *internal, int index, uint32_t published)
    {
        while (published != 0) {
            LinkTable *table = &internal->tables[published - 1];
            add_fetch(&table->state, kTableWalk, Order::seq_cst);
            /* In one total order with a change's publishing of another table
             * and its look at this count: the change sees this walk, or this
             * reading sees the other table. */
            const uint32_t now = read_published(internal, index);
            if (now == published) {
                table_ = table;
                /* Acquire: the entries a link appended before it stored the
                 * length, and the removals numbered before they were
                 * counted, are seen written. */
                length_ = load(&table->length, Order::acquire);
                removals_ = load(&table->removals, Order::acquire);
                return true;
            }
            release(table);
            published = now;
        }
        return false;
    }

    /* The table slot index publishes (its index + 1), or 0. seq_cst: a walk
     * that begins after a change published sees it, and the identity
     * mirrored before it. */
    static uint32_t read_published(port_internal *internal, int index)
    {
        return load(&internal->slot_table[index], Order::seq_cst);
    }

    void let_go()
    {
        if (table_ != nullptr) {
            release(table_);
            table_ = nullptr;
        }
    }

    bool held() const { return table_ != nullptr; }
    uint32_t identity() const { return table_->identity.get(); }
    /* Entries read, removed ones included: at least the links each() visits. */
    uint32_t length() const { return length_; }

    /* Calls visit(port) for each link that stood when the hold began, in
     * the order the links were made, until it answers false; answers whether
     * none did. */
    template <typename Visit> bool each(Visit &&visit) const
    {
        const LinkEntry *entry = table_->entries.get();
        for (const LinkEntry *const end = entry + length_; entry != end; entry++) {
            /* Relaxed: the length's acquire covers the port, and a removal
             * this walk must honour was counted before the hold began. */
            const uint32_t removed_at = load(&entry->removed_at, Order::relaxed);
            if (removed_at != 0 && removed_at <= removals_)
                continue;
            if (!visit(load(&entry->port, Order::relaxed)))
                return false;
        }
        return true;
    }

    /* The first link: for a source slot, its sink port. NULL when none. */
    nyx_port *first() const
    {
        nyx_port *first = nullptr;
        each([&first](nyx_port *port) {
            first = port;
            return false;
        });
        return first;
    }

private:
    static void release(LinkTable *table)
    {
        /* seq_cst, in one order with the retiring change: of the last walk
         * and the retirement, one sees the other and reclaims. */
        if (sub_fetch(&table->state, kTableWalk, Order::seq_cst) == kTableRetired)
            reclaim_if_unheld(table);
    }

    LinkTable *table_ = nullptr;
    uint32_t length_ = 0;
    uint32_t removals_ = 0;
};

/* Holds, in *links, the table of the port's lowest slot that holds
 * identity; false when none does. */
inline bool hold_slot_of(port_internal *internal, uint32_t identity, HeldLinks *links)
{
    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
        const uint32_t published = HeldLinks::read_published(internal, i);
        /* The mirrored identity is a hint: the held table's own decides. */
        if (published == 0 || load(&internal->slot_identity[i], Order::relaxed) != identity)
            continue;
        if (links->hold_published(internal, i, published) && links->identity() == identity)
            return true;
        links->let_go();
    }
    return false;
}

} // namespace orvid
