/* Changing what a port's slots publish to the event paths, always under the
 * port's links_lock: a slot's table when it is reserved and freed, and each
 * internal link made and undone, in the slot's host list (int_link_list,
 * int_link_count, which only holders of the lock read) and in its table
 * together. The protocol is stated in port_internal.h. Only a link may need
 * memory, and it changes nothing when it cannot have it; a removal and a
 * slot's freeing never fail. */
#pragma once

#include "base_port.h"
#include "common/port_internal.h"

namespace orvid {

/* Publishes the table of a slot being reserved, with identity and no link;
 * false, changing nothing, when every table of the port is taken. */
bool publish_slot(nyx_port *owner, base_port_stream_data *slot, uint32_t identity)
    REQUIRES(internal_of(owner)->links_lock);

/* Stops publishing the table of a slot being freed, whose walks keep it
 * until they let go, and frees its host list. */
void unpublish_slot(nyx_port *owner, base_port_stream_data *slot)
    REQUIRES(internal_of(owner)->links_lock);

/* Adding one port to a slot's links. Building makes everything the link
 * needs (the host's node, and a table with room when the published one is
 * full) and answers false, changing nothing, when it cannot; publishing then
 * makes it one of the slot's links. A link built and not published is taken
 * out again with the object, so an operation that adds to two slots builds
 * both first and publishes only when both were built. The analysis checks
 * the lock at construction only: it cannot tie the members to the owner's
 * lock. */
class LinkAddition {
public:
    LinkAddition(nyx_port *owner, base_port_stream_data *slot)
        REQUIRES(internal_of(owner)->links_lock);
    ~LinkAddition();
    LinkAddition(const LinkAddition &) = delete;
    LinkAddition &operator=(const LinkAddition &) = delete;

    bool build(nyx_port *linked);
    /* Does nothing when nothing was built. */
    void publish();

private:
    port_internal *internal_;
    base_port_stream_data *slot_;
    int index_;                  /* of slot_ in the owner's streams */
    nyx_port *linked_ = nullptr; /* set while built and not published */
    nyx_list *built_head_ = nullptr;
    LinkTable *replacement_ = nullptr; /* the copy with room, when needed */
};

/* Whether the slot links port. */
bool lists_link(nyx_port *owner, const base_port_stream_data *slot, const nyx_port *port)
    REQUIRES(internal_of(owner)->links_lock);

/* The first port the slot links; NULL when none. */
nyx_port *first_link(nyx_port *owner, const base_port_stream_data *slot)
    REQUIRES(internal_of(owner)->links_lock);

/* Takes linked out of the slot's links; does nothing when it is not linked. */
void remove_link(nyx_port *owner, base_port_stream_data *slot, nyx_port *linked)
    REQUIRES(internal_of(owner)->links_lock);

} // namespace orvid
