/* Changing a slot's link list while walks may be on it (see link_lists.h):
 * one node per link, appended in place beyond the length walks read, and
 * published by the longer length; a removal marks the node and removes it
 * in place at once when no walk is on the port's lists, else the last walk
 * to leave or the next change that sees none does. A link appends one node
 * (a list past the mirrored marks may also grow their words); a removal
 * needs no memory. The exported int_link_list is the list's head, marked
 * nodes included until they are removed; int_link_count counts the nodes
 * that are not marked. Everything here runs with the owner's slot lock held,
 * as a change (SlotLock or PairSlotLock). */
#pragma once

#include "base_port.h"
#include "common/port_internal.h"
#include "stream/link_lists.h"

namespace orvid {

/* Adding one port to a slot's list. Building appends its node past the
 * published length, where no walk reads, and answers false, changing
 * nothing, when the host could not make the node or the marks' words could
 * not grow. Publishing then makes it one of the list's links. A node built
 * and not published goes out marked with the object, so an operation that
 * adds to several lists builds them all first and publishes only when every
 * one was built: nothing is ever undone by hand. The analysis checks the
 * lock at construction only: it cannot tie the members to the owner's
 * lock. */
class LinkListAddition {
public:
    LinkListAddition(nyx_port *owner, base_port_stream_data *slot)
        REQUIRES(internal_of(owner)->links_lock);
    ~LinkListAddition();
    LinkListAddition(const LinkListAddition &) = delete;
    LinkListAddition &operator=(const LinkListAddition &) = delete;

    bool build(nyx_port *linked); /* the node of linked appended */
    /* Publishes the built node as a link; does nothing when nothing was
     * built. */
    void publish();

private:
    port_internal *internal_;
    base_port_stream_data *slot_;
    int index_; /* of slot_ in the owner's streams, for the mirror */
    nyx_list *built_head_ = nullptr;
    bool built_ = false;
};

/* Whether the slot's list links port (a node of it that is not marked). */
bool lists_link(nyx_port *owner, const base_port_stream_data *slot, const nyx_port *port)
    REQUIRES(internal_of(owner)->links_lock);

/* The first port the slot's list links; NULL when none. */
nyx_port *first_link(nyx_port *owner, const base_port_stream_data *slot)
    REQUIRES(internal_of(owner)->links_lock);

/* Takes linked out of the slot's list; does nothing when it is not linked. */
void remove_link(nyx_port *owner, base_port_stream_data *slot, nyx_port *linked)
    REQUIRES(internal_of(owner)->links_lock);

/* Empties the slot's list, whatever it links, for the slot to be freed. */
void drop_links(nyx_port *owner, base_port_stream_data *slot)
    REQUIRES(internal_of(owner)->links_lock);

/* Removes every marked node of the port's lists when no walk is on them;
 * the caller's change made the slot sequence odd first. */
void remove_marked_unless_walked(port_internal *internal) REQUIRES(internal->links_lock);

} // namespace orvid
