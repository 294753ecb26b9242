/* Changing a slot's link list while walks may be on the published one (see
 * link_lists.h), where a published list is never changed in place. Each
 * list is built in a record of its own, which later keeps it retired without
 * memory, and a published list of two or more ports carries its variants,
 * each the list without one of its ports. Adding a port builds the new list
 * and every variant of it, and may fail for want of memory; removing a port
 * publishes the variant without it and takes the port out of the other
 * variants, which only frees: so taking links down never needs memory.
 * Everything here runs with the owner's slot lock held. */
#pragma once

#include "base_port.h"
#include "common/port_internal.h"
#include "stream/link_lists.h"

namespace orvid {

/* Adding one port to a slot's list, built in full before anything is
 * published. Building answers false, changing nothing, when the host could
 * not make a node or a record could not be allocated; what was built and not
 * published goes with the object. So an operation that adds to several lists
 * builds them all first and publishes only when every one was built: nothing
 * is ever undone by hand. The analysis checks the lock at construction only:
 * it cannot tie the members to the owner's lock. */
class LinkListAddition {
public:
    LinkListAddition(nyx_port *owner, base_port_stream_data *slot)
        REQUIRES(internal_of(owner)->links_lock);
    ~LinkListAddition();
    LinkListAddition(const LinkListAddition &) = delete;
    LinkListAddition &operator=(const LinkListAddition &) = delete;

    bool build(nyx_port *linked); /* the list with linked appended */
    /* Puts the built list in the slot and retires the old one; does nothing
     * when nothing was built. */
    void publish();

private:
    port_internal *internal_;
    base_port_stream_data *slot_;
    int index_; /* of slot_ in the owner's streams, for the mirror */
    link_list_version *built_ = nullptr;
    int32_t count_ = 0;
};

/* Takes linked out of the slot's list; does nothing when it is not listed. */
void remove_link(nyx_port *owner, base_port_stream_data *slot, nyx_port *linked)
    REQUIRES(internal_of(owner)->links_lock);

/* Empties the slot's list, whatever it holds. */
void drop_links(nyx_port *owner, base_port_stream_data *slot)
    REQUIRES(internal_of(owner)->links_lock);

} // namespace orvid
