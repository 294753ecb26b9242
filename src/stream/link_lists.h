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

/* The changes of the link list of one of owner's slots. Each returns false,
 * changing nothing, when the host could not make the new list's nodes. */
bool add_link(nyx_port *owner, base_port_stream_data *slot, nyx_port *linked)
    REQUIRES(internal_of(owner)->links_lock);
bool remove_link(nyx_port *owner, base_port_stream_data *slot, nyx_port *linked)
    REQUIRES(internal_of(owner)->links_lock);
/* Takes the slot's list away (retired), leaving it empty. */
void drop_links(nyx_port *owner, base_port_stream_data *slot)
    REQUIRES(internal_of(owner)->links_lock);

/* Frees what is retired; for the port's destroy, when no walk can be left. */
void free_retired_links(nyx_port *port) EXCLUDES(internal_of(port)->links_lock);

} // namespace orvid
