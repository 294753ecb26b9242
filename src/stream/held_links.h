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

/* What one hold of a table read: the entries up to the length read when the
 * hold began, and the removals counted then. Copied freely, valid while the
 * hold lasts; small enough to pass in registers. */
class LinksRead {
public:
    LinksRead(LinkTable *table, uint32_t extent) : table_(table), extent_(extent) {}

    uint32_t identity() const { return table_->identity.get(); }
    /* Entries read, removed ones included: at least the links each() visits. */
    uint32_t length() const { return extent_length(extent_); }

    const LinkEntry *begin() const { return table_->entries.get(); }

    /* Entries read, and whether a removal was counted among them. With
     * none, every entry from begin() to end() stood when the hold began. */
    const LinkEntry *end() const { return begin() + length(); }
    bool has_removals() const { return extent_ > kMaxLinks; }
    /* Entries read, none removed: one comparison, the length being the
     * extent's low half. */
    bool all_standing_and_some() const { return extent_ - 1 < kMaxLinks; }

    /* Calls visit(port) for each link from entry on that stood when the
     * hold began, in the order the links were made, until it answers false:
     * answers the entry it answered false for, or NULL when none did. */
    template <typename Visit>
    const LinkEntry *visit_from(const LinkEntry *entry, Visit &&visit) const
    {
        const LinkEntry *const last = end();
        /* With no removal counted, every entry read stood when the hold
         * began. */
        if (!has_removals()) {
            for (; entry != last; entry++) {
                if (!visit(port_at(entry)))
                    return entry;
            }
            return nullptr;
        }
        /* Relaxed: a removal this walk must honour was counted before the
         * hold began. */
        const uint32_t removals = extent_removals(extent_);
        for (; entry != last; entry++) {
            if (removed_before(entry, removals))
                continue;
            if (!visit(port_at(entry)))
                return entry;
        }
        return nullptr;
    }

    /* The port an entry read links. Relaxed: the extent's acquire covers
     * it. */
    static nyx_port *port_at(const LinkEntry *entry) { return load(&entry->port, Order::relaxed); }

    /* visit_from the first entry; answers whether visit never answered
     * false. */
    template <typename Visit> bool each(Visit &&visit) const
    {
        return visit_from(begin(), visit) == nullptr;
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
    /* Whether entry's link was removed before the hold began. */
    static bool removed_before(const LinkEntry *entry, uint32_t removals)
    {
        const uint32_t removed_at = load(&entry->removed_at, Order::relaxed);
        return removed_at != 0 && removed_at <= removals;
    }

protected:
    LinkTable *table_;
    uint32_t extent_;
};

/* One walk's hold of the table a slot published, and what it read there.
 * pin() takes the hold, and the object keeps it until it is destroyed. */
class HeldLinks : public LinksRead {
public:
    /* Takes a hold of the table that slot index of the port publishes, from
     * a reading of it already made: the table held, or NULL, holding
     * nothing, when the slot is free. */
    static LinkTable *pin(port_internal *internal, int index, LinkTable *published)
    {
        while (published != nullptr) {
            LinkTable *now = count_walk(internal, index, published);
            if (now == published)
                return published;
            release(published);
            published = now;
        }
        return nullptr;
    }

    /* Counts a walk on published, the table slot index was read to publish,
     * and answers the table the slot publishes now: when that is published,
     * the walk holds it; otherwise the caller lets go of it. */
    static LinkTable *count_walk(port_internal *internal, int index, LinkTable *published)
    {
        add_fetch(&published->state, kTableWalk, Order::seq_cst);
        /* In one total order with a change's publishing of another table
         * and its look at this count: the change sees this walk, or this
         * reading sees the other table. */
        LinkTable *now = read_published(internal, index);
        return now;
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
    explicit HeldLinks(LinkTable *pinned) : LinksRead(pinned, load(&pinned->extent, Order::acquire))
    {
    }
    ~HeldLinks() { release(table_); }
    HeldLinks(const HeldLinks &) = delete;
    HeldLinks &operator=(const HeldLinks &) = delete;

    /* What the hold read, to hand to a callee by value. */
    LinksRead read() const { return *this; }
    LinkTable *table() const { return table_; }
};

/* Whether a held table holds identity: the table's own identity decides,
 * for the slot's mirrored one is only a hint. */
inline bool holds_identity(const LinkTable *held, uint32_t identity)
{
    return held->identity.get() == identity;
}

/* pin_slot_of once its first try failed: lets go of tried, the table a slot
 * was read to publish and counted on, found replaced or of another identity
 * once held, and looks at every slot again. */
__attribute__((noinline)) inline LinkTable *pin_slot_again(port_internal *internal,
                                                           uint32_t identity, LinkTable *tried)
{
    HeldLinks::release(tried);
    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
        LinkTable *held = HeldLinks::pin(internal, i, HeldLinks::read_published(internal, i));
        if (held == nullptr)
            continue;
        if (holds_identity(held, identity))
            return held;
        HeldLinks::release(held);
    }
    return nullptr;
}

/* Takes a hold of the table of the port's lowest slot that holds identity:
 * the table, for a HeldLinks to keep, or NULL when no slot holds it. Inline
 * up to the first hold, which calls nothing while the slot stays. */
inline LinkTable *pin_slot_of(port_internal *internal, uint32_t identity)
{
    /* Unrolled: four slots, a few instructions each. */
#pragma GCC unroll 4
    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
        LinkTable *published = HeldLinks::read_published(internal, i);
        if (published == nullptr || load(&internal->slot_identity[i], Order::relaxed) != identity)
            continue;
        if (__builtin_expect(HeldLinks::count_walk(internal, i, published) == published &&
                                 holds_identity(published, identity),
                             1))
            return published;
        return pin_slot_again(internal, identity, published);
    }
    return nullptr;
}

} // namespace orvid
