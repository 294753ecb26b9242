/* Taking, building, publishing, retiring and reclaiming the ports' link
 * tables; see link_table_change.h and the protocol in port_internal.h. */
#include "stream/link_table_change.h"

#include <cstdlib>
#include <new>

#include "stream/held_links.h"

namespace orvid {
namespace {

int index_of(nyx_port *owner, const base_port_stream_data *slot)
{
    return static_cast<int>(slot - owner->port_private->streams);
}

/* The table of a held slot: one holds a stream exactly while its table is
 * published. Relaxed: only holders of links_lock publish. */
LinkTable *published_table(port_internal *internal, int index) REQUIRES(internal->links_lock)
{
    return load(&internal->slot_table[index], Order::relaxed);
}

/* A free table, live from here for the caller to build; NULL when none is.
 * seq_cst: after the reclaimer's freeing, whose array it may re-use. A walk
 * that still counts itself on a free table (it read the slot before the
 * table was retired, and has yet to see that) makes it busy for now. */
LinkTable *take_free_table(port_internal *internal) REQUIRES(internal->links_lock)
{
    for (LinkTable &table : internal->tables) {
        if (compare_exchange(&table.state, uint32_t{kTableFree}, uint32_t{kTableLive},
                             Order::seq_cst))
            return &table;
    }
    return nullptr;
}

/* The table's own entries, or an array for capacity of them; false when
 * that cannot be had. */
bool give_entries(LinkTable *table, uint32_t capacity)
{
    if (capacity <= kInlineLinks) {
        table->entries.set(table->inline_entries);
        table->capacity.set(kInlineLinks);
        return true;
    }
    auto *entries = static_cast<LinkEntry *>(std::malloc(sizeof(LinkEntry) * capacity));
    if (entries == nullptr)
        return false;
    for (uint32_t i = 0; i < capacity; i++)
        new (&entries[i]) LinkEntry();
    table->entries.set(entries);
    table->capacity.set(capacity);
    return true;
}

void give_back_entries(LinkTable *table)
{
    LinkEntry *entries = table->entries.get();
    if (entries == table->inline_entries)
        return;
    const uint32_t capacity = table->capacity.get();
    for (uint32_t i = 0; i < capacity; i++)
        entries[i].~LinkEntry();
    std::free(entries);
    table->entries.set(table->inline_entries);
}

/* A table taken and never published goes back free. */
void discard_table(LinkTable *table)
{
    give_back_entries(table);
    add_fetch(&table->state, uint32_t{kTableFree - kTableLive}, Order::seq_cst);
}

/* The table is no longer published: it is reclaimed now, or by the last
 * walk that holds it. seq_cst: after the publishing of its successor, in
 * one order with the walks' second reading. */
void retire_table(LinkTable *table)
{
    if (add_fetch(&table->state, uint32_t{kTableRetired - kTableLive}, Order::seq_cst) ==
        kTableRetired)
        reclaim_if_unheld(table);
}

void publish_table(port_internal *internal, int index, LinkTable *table)
    REQUIRES(internal->links_lock)
{
    store(&internal->slot_identity[index], table->identity.get(), Order::relaxed);
    /* seq_cst: a release for the table written before it, and in one order
     * with the walks' second reading and the retiring of the table it
     * replaces. */
    store(&internal->slot_table[index], table, Order::seq_cst);
}

/* Calls visit(entry, port) for each link that stands, until it answers
 * false. Relaxed loads: only holders of links_lock write the entries. */
template <typename Visit> void for_each_link(LinkTable *table, Visit &&visit)
{
    const uint32_t length = extent_length(load(&table->extent, Order::relaxed));
    for (uint32_t i = 0; i < length; i++) {
        LinkEntry *entry = &table->entries.get()[i];
        if (load(&entry->removed_at, Order::relaxed) == 0 &&
            !visit(entry, load(&entry->port, Order::relaxed)))
            return;
    }
}

/* Writes a standing link at position, past the length walks read. */
void write_entry(LinkTable *table, uint32_t position, nyx_port *port)
{
    LinkEntry *entry = &table->entries.get()[position];
    store(&entry->port, port, Order::relaxed);
    store(&entry->removed_at, 0u, Order::relaxed);
}

/* A copy of the full table with its links compacted and room for one more;
 * NULL, taking nothing, when no table or array can be had. */
LinkTable *copy_with_room(port_internal *internal, LinkTable *full) REQUIRES(internal->links_lock)
{
    uint32_t live = 0;
    for_each_link(full, [&live](LinkEntry *, nyx_port *) {
        live++;
        return true;
    });
    LinkTable *copy = take_free_table(internal);
    if (copy == nullptr)
        return nullptr;
    const uint32_t room = live < kInlineLinks ? kInlineLinks : 2 * live;
    if (!give_entries(copy, room < kMaxLinks ? room : kMaxLinks)) {
        discard_table(copy);
        return nullptr;
    }
    copy->identity.set(full->identity.get());
    uint32_t length = 0;
    for_each_link(full, [copy, &length](LinkEntry *, nyx_port *port) {
        write_entry(copy, length++, port);
        return true;
    });
    store(&copy->extent, make_extent(length, 0), Order::relaxed);
    return copy;
}

} // namespace

void reclaim_if_unheld(LinkTable *table)
{
    /* Exactly retired with no walk: whoever wins this exchange reclaims,
     * whatever walks count themselves on the table meanwhile. */
    if (!compare_exchange(&table->state, uint32_t{kTableRetired}, uint32_t{kTableReclaiming},
                          Order::seq_cst))
        return;
    give_back_entries(table);
    /* Free again, keeping the walks that count themselves on it. */
    add_fetch(&table->state, uint32_t{kTableFree - kTableReclaiming}, Order::seq_cst);
}

/* The analysis follows the lock through internal_of(owner) only, hence no
 * local for it. */
bool publish_slot(nyx_port *owner, base_port_stream_data *slot, uint32_t identity)
{
    LinkTable *table = take_free_table(internal_of(owner));
    if (table == nullptr)
        return false;
    give_entries(table, 0);
    table->identity.set(identity);
    store(&table->extent, make_extent(0, 0), Order::relaxed);
    publish_table(internal_of(owner), index_of(owner, slot), table);
    return true;
}

void unpublish_slot(nyx_port *owner, base_port_stream_data *slot)
{
    const int index = index_of(owner, slot);
    LinkTable *table = published_table(internal_of(owner), index);
    /* seq_cst: before the retiring, in one order with the walks' second
     * reading. */
    store(&internal_of(owner)->slot_table[index], static_cast<LinkTable *>(nullptr),
          Order::seq_cst);
    retire_table(table);
    nyx_list_free_list(slot->int_link_list);
    slot->int_link_list = nullptr;
    slot->int_link_count = 0;
}

LinkAddition::LinkAddition(nyx_port *owner, base_port_stream_data *slot)
    : internal_(internal_of(owner)), slot_(slot), index_(index_of(owner, slot))
{
}

/* The members below run under the owner's links_lock, checked at
 * construction. */
LinkAddition::~LinkAddition() NO_THREAD_SAFETY_ANALYSIS
{
    if (linked_ == nullptr)
        return;
    /* The append may have moved the nodes: only the head it gave is valid. */
    slot_->int_link_list = nyx_list_remove(built_head_, linked_);
    if (replacement_ != nullptr)
        discard_table(replacement_);
}

bool LinkAddition::build(nyx_port *linked) NO_THREAD_SAFETY_ANALYSIS
{
    LinkTable *published = published_table(internal_, index_);
    LinkTable *replacement = nullptr;
    const uint32_t length = extent_length(load(&published->extent, Order::relaxed));
    if (length == kMaxLinks)
        return false; /* past what a table counts */
    if (length == published->capacity.get()) {
        replacement = copy_with_room(internal_, published);
        if (replacement == nullptr)
            return false;
    }
    nyx_list *head = nyx_list_append(slot_->int_link_list, linked, nullptr, nullptr);
    if (head == nullptr) {
        if (replacement != nullptr)
            discard_table(replacement);
        return false; /* the host left the list as it was */
    }
    linked_ = linked;
    built_head_ = head;
    replacement_ = replacement;
    return true;
}

void LinkAddition::publish() NO_THREAD_SAFETY_ANALYSIS
{
    if (linked_ == nullptr)
        return;
    slot_->int_link_list = built_head_;
    slot_->int_link_count++;
    LinkTable *table = replacement_ != nullptr ? replacement_ : published_table(internal_, index_);
    const uint32_t extent = load(&table->extent, Order::relaxed);
    const uint32_t length = extent_length(extent);
    /* Released by the extent's store, which a walk reads with acquire
     * before it reads the entry. */
    write_entry(table, length, linked_);
    store(&table->extent, make_extent(length + 1, extent_removals(extent)), Order::release);
    if (replacement_ != nullptr) {
        LinkTable *full = published_table(internal_, index_);
        publish_table(internal_, index_, replacement_);
        retire_table(full);
    }
    linked_ = nullptr;
    replacement_ = nullptr;
}

bool lists_link(nyx_port *owner, const base_port_stream_data *slot, const nyx_port *port)
{
    bool found = false;
    for_each_link(published_table(internal_of(owner), index_of(owner, slot)),
                  [port, &found](LinkEntry *, nyx_port *linked) {
                      found = linked == port;
                      return !found;
                  });
    return found;
}

nyx_port *first_link(nyx_port *owner, const base_port_stream_data *slot)
{
    nyx_port *first = nullptr;
    for_each_link(published_table(internal_of(owner), index_of(owner, slot)),
                  [&first](LinkEntry *, nyx_port *linked) {
                      first = linked;
                      return false;
                  });
    return first;
}

void remove_link(nyx_port *owner, base_port_stream_data *slot, nyx_port *linked)
{
    LinkTable *table = published_table(internal_of(owner), index_of(owner, slot));
    LinkEntry *removed = nullptr;
    for_each_link(table, [linked, &removed](LinkEntry *entry, nyx_port *port) {
        removed = port == linked ? entry : nullptr;
        return removed == nullptr;
    });
    if (removed == nullptr)
        return;
    /* Numbered, then counted: a walk that reads the count with acquire
     * sees the number, and passes over the link. */
    const uint32_t extent = load(&table->extent, Order::relaxed);
    const uint32_t removal = extent_removals(extent) + 1;
    store(&removed->removed_at, removal, Order::relaxed);
    store(&table->extent, make_extent(extent_length(extent), removal), Order::release);
    slot->int_link_list = nyx_list_remove(slot->int_link_list, linked);
    slot->int_link_count--;
}

} // namespace orvid
