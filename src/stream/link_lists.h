/* The slots' link lists as the event paths walk them, with no lock held and
 * no copy: a published list is never changed in place. A change builds the
 * new list with the host's list functions, publishes it in the slot and
 * retires the old one, which is freed once no walk of the port's lists is
 * left. A walk registers itself (under the slot lock, where it reads the
 * list) and leaves when done. */
#pragma once

#include "base_port.h"
#include "common/port_internal.h"

namespace orvid {

/* A walk of one slot's published link list: found() when the port holds the
 * identity; list() stays valid until the walk ends. */
class LinkListWalk {
public:
    LinkListWalk(nyx_port *port, uint32_t identity) EXCLUDES(internal_of(port)->links_lock);
    ~LinkListWalk();
    LinkListWalk(const LinkListWalk &) = delete;
    LinkListWalk &operator=(const LinkListWalk &) = delete;

    bool found() const { return found_; }
    nyx_list *list() const { return list_; }
    /* The first linked port: for a source slot, its sink port. */
    nyx_port *first() const { return list_ ? static_cast<nyx_port *>(list_->data) : nullptr; }

private:
    port_internal *internal_;
    nyx_list *list_ = nullptr;
    bool found_ = false;
};

/* One change of a slot's link list, built in full before anything is
 * published: the new list and, when a walk may still be reading the old one,
 * the node that keeps the old one retired. Used with the port's slot lock
 * held from building to publishing. Building answers false, changing
 * nothing, when the host could not make a node; a change that is built and
 * not published gives its nodes back when it goes. So an operation that
 * changes several lists builds them all first and publishes only when every
 * one was built: nothing is ever undone by hand. The analysis checks the lock
 * at construction only: it cannot tie the members to the owner's lock. */
class LinkListChange {
public:
    LinkListChange(nyx_port *owner, base_port_stream_data *slot)
        REQUIRES(internal_of(owner)->links_lock);
    ~LinkListChange();
    LinkListChange(const LinkListChange &) = delete;
    LinkListChange &operator=(const LinkListChange &) = delete;

    bool build_with(nyx_port *linked);    /* the list with linked appended */
    bool build_without(nyx_port *linked); /* the list without linked */
    bool build_empty();                   /* no list */
    /* Puts the built list in the slot and retires the old one; does nothing
     * when nothing was built. */
    void publish();

private:
    bool keep_built(nyx_list *list, bool ok, int32_t count);

    port_internal *internal_;
    base_port_stream_data *slot_;
    nyx_list *list_ = nullptr;
    int32_t count_ = 0;
    bool built_ = false;
    bool old_retired_ = false; /* the old list already waits in retired_links */
};

/* Frees what is retired; for the port's destroy, when no walk can be left. */
void free_retired_links(nyx_port *port) EXCLUDES(internal_of(port)->links_lock);

} // namespace orvid
