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
 * length read when the hold began. pin() takes the hold, and the object
 * keeps it until it is destroyed. */
class HeldLinks {
public:
    /* Takes a hold of the table that slot index of the port publishes, from
     * a reading of it already made: the table held, or NULL, holding
     * nothing, when the slot is free. */
    static LinkTable *pin(port_internal *internal, int index, LinkTable *published)
    {
        while (published != nullptr) {
            add_fetch(&published->state, kTableWalk, Order::seq_cst);
            /* In one total order with a change's publishing of another table
             * and its look at this count: the change sees this walk, or this
             * reading sees the other table. */
            LinkTable *now = read_published(internal, index);
            if (now == published)
                return published;
            release(published);
            published = now;
        }
        return nullptr;
    }

    /* The table slot index publishes, or NULL. seq_cst: a walk that begins
     * after a change published sees it, and the identity mirrored before
     * it. */
    static LinkTable *read_published(port_internal *internal, int index)
    {
        return load(&internal->slot_table[index], Order::seq_cst);
    }

    /* Lets go of a hold pin() took. seq_cst, in one order with the retiring
     * change: of the last walk and the retirement, one sees the other and
     * reclaims. */
    static void release(LinkTable *table)
    {
        if (sub_fetch(&table->state, kTableWalk, Order::seq_cst) == kTableRetired)
            reclaim_if_unheld(table);
    }

    /* Keeps the hold pin() took of table. Acquire: the entries a link
     * appended before it stored the length, and the removals numbered before
     * they were counted, are seen written. */
    explicit HeldLinks(LinkTable *pinned)
        : table_(pinned), extent_(load(&pinned->extent, Order::acquire))
    {
    }
    ~HeldLinks() { release(table_); }
    HeldLinks(const HeldLinks &) = delete;
    HeldLinks &operator=(const HeldLinks &) = delete;

    uint32_t identity() const { return table_->identity.get(); }
    /* Entries read, removed ones included: at least the links each() visits. */
    uint32_t length() const { return extent_length(extent_); }

    /* Calls visit(port) for each link that stood when the hold began, in
     * the order the links were made, until it answers false; answers whether
     * none did. */
    template <typename Visit> bool each(Visit &&visit) const
    {
        const LinkEntry *entry = table_->entries.get();
        const LinkEntry *const end = entry + length();
        const uint32_t removals = extent_removals(extent_);
        /* Relaxed: the extent's acquire covers the ports, and a removal this
         * walk must honour was counted before the hold began. With none
         * counted, every entry read stood when it began. */
        if (removals == 0) {
            for (; entry != end; entry++) {
                if (!visit(load(&entry->port, Order::relaxed)))
                    return false;
            }
            return true;
        }
        for (; entry != end; entry++) {
            const uint32_t removed_at = load(&entry->removed_at, Order::relaxed);
            if (removed_at != 0 && removed_at <= removals)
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
    LinkTable *table_;
    uint32_t extent_;
};

/* Takes a hold of the table of the port's lowest slot that holds identity:
 * the table, for a HeldLinks to keep, or NULL when no slot holds it. */
inline LinkTable *pin_slot_of(port_internal *internal, uint32_t identity)
{
    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
        LinkTable *published = HeldLinks::read_published(internal, i);
        /* The mirrored identity is a hint: the held table's own decides. */
        if (published == nullptr || load(&internal->slot_identity[i], Order::relaxed) != identity)
            continue;
        LinkTable *held = HeldLinks::pin(internal, i, published);
        if (held == nullptr)
            continue;
        if (held->identity.get() == identity)
            return held;
        HeldLinks::release(held);
    }
    return nullptr;
}

} // namespace orvid
