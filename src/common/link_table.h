/* The record in which a port publishes one held slot's internal links to the
 * event paths: the library's own memory, never the host's list nodes, so a
 * walk with no lock reads nothing the host may move or free. The port's
 * record carries kLinkTables of them; how they are published, held and
 * reclaimed is stated in port_internal.h. */
#pragma once

#include <stdint.h>

#include "base_port.h"
#include "common/atomics.h"

namespace orvid {

/* Tables per port: one for each held slot, and the rest for the copies that
 * replace a full table while walks still hold the old one. */
constexpr uint32_t kLinkTables = 8;
/* Links a table holds in its own record; more take an allocated array. A
 * sink slot links at most the module's eight source ports. */
constexpr uint32_t kInlineLinks = 8;

/* A table's state word: the walks holding it, counted in kTableWalk steps,
 * and its phase in the two low bits. Walks change only the count, and the
 * phase changes only by steps that keep it (unsigned, so a step down wraps
 * into the phase bits alone), so neither loses the other's change. Retired
 * is 0, so that the walk letting go of a retired table finds it unheld by
 * the word its release leaves being zero. */
constexpr uint32_t kTableWalk = 4;
constexpr uint32_t kPhaseMask = 3;
enum TablePhase : uint32_t {
    kTableRetired = 0,    /* no longer published; its walks may still hold it */
    kTableFree = 1,       /* for the next change to take */
    kTableLive = 2,       /* being built, or published by its slot */
    kTableReclaiming = 3, /* its last holder is giving its array back */
};

/* One link: the linked port, and the number of the removal that undid it
 * (0 while it stands). */
struct LinkEntry {
    Atomic<nyx_port *> port;
    Atomic<uint32_t> removed_at;
};

struct LinkTable {
    Atomic<uint32_t> state;
    /* Written by the change that builds the table, before it is published;
     * read by the walks that hold it, which never read them sooner. */
    Plain<uint32_t> identity;
    Plain<uint32_t> capacity;
    Plain<LinkEntry *> entries; /* inline_entries, or an allocated array */
    /* The entries in use and the removals so far, in one word that a walk
     * reads once (table_extent). A link appends in place, past what walks
     * have read, and then publishes the longer length; a removed link's
     * entry is numbered in place, and then counted, so a walk passes over
     * the links removed before it began and visits those removed since, as
     * the list stood when it began. */
    Atomic<uint32_t> extent;
    LinkEntry inline_entries[kInlineLinks];
};

/* A table's extent: the length in the low half, the removals in the high
 * one; a table never holds more than kMaxLinks entries. */
constexpr uint32_t kMaxLinks = 0xffff;
constexpr uint32_t extent_length(uint32_t extent) { return extent & kMaxLinks; }
constexpr uint32_t extent_removals(uint32_t extent) { return extent >> 16; }
constexpr uint32_t make_extent(uint32_t length, uint32_t removals)
{
    return length | removals << 16;
}

} // namespace orvid
