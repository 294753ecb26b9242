/* The slots' link lists as the event paths walk them, with no lock held and
 * no copy: a published list is never changed in place. A change builds the
 * new list with the host's list functions, publishes it in the slot and
 * retires the old one, which is freed once no walk of the port's lists is
 * left. A walk registers itself before it reads the slots' mirror and leaves
 * when done. The protocol is stated in port_internal.h. */
#pragma once

#include "base_port.h"
#include "common/atomics.h"
#include "common/host_list.h"
#include "common/port_internal.h"
#include "stream/slot_mirror.h"

namespace orvid {

/* The port's slots as one reading of the mirror found them. */
struct SlotsView {
    uint32_t held; /* bit i: slot i holds a stream */
    uint32_t identity[BASE_PORT_MAX_STREAMS];
    nyx_list *links[BASE_PORT_MAX_STREAMS];
};

/* A registered walk of a port's slots: the lists it reads stay valid until
 * it ends. */
class SlotsWalk {
public:
    explicit SlotsWalk(nyx_port *port) : internal_(internal_of(port))
    {
        /* In one total order with a change's odd store and its look at the
         * walkers: the change sees this walk, or the walk sees it odd. */
        add_fetch(&internal_->link_walkers, 1, Order::seq_cst);
    }
    ~SlotsWalk()
    {
        /* In one total order with a change retiring a list and then looking
         * at the walkers: of the two, one sees the other and frees it. */
        if (sub_fetch(&internal_->link_walkers, 1, Order::seq_cst) == 0 &&
            load(&internal_->retired_links, Order::seq_cst) != nullptr)
            free_retired_after_walks(internal_);
    }
    SlotsWalk(const SlotsWalk &) = delete;
    SlotsWalk &operator=(const SlotsWalk &) = delete;

    /* The link list of the slot that holds identity in *list; false when no
     * slot holds it. */
    bool find(uint32_t identity, nyx_list **list) const EXCLUDES(internal_->links_lock)
    {
        port_internal *const internal = internal_;
        bool found = false;
        read_slot_mirror(internal, [internal, identity, list, &found] {
            *list = nullptr;
            const uint32_t held = mirrored_held(internal);
            for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
                if ((held & (1u << i)) != 0 && mirrored_identity(internal, i) == identity) {
                    *list = mirrored_links(internal, i);
                    found = true;
                    return;
                }
            }
            found = false;
        });
        return found;
    }

    /* How many held slots link; when one, its list in *list and its
     * identity in *identity. */
    int linking_slots(nyx_list **list, uint32_t *identity) const EXCLUDES(internal_->links_lock)
    {
        port_internal *const internal = internal_;
        int linking = 0;
        read_slot_mirror(internal, [internal, list, identity, &linking] {
            linking = 0;
            *list = nullptr;
            *identity = 0;
            const uint32_t held = mirrored_held(internal);
            for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
                nyx_list *links = (held & (1u << i)) != 0 ? mirrored_links(internal, i) : nullptr;
                if (links != nullptr && linking++ == 0) {
                    *list = links;
                    *identity = mirrored_identity(internal, i);
                }
            }
        });
        return linking;
    }

    SlotsView read_all() const EXCLUDES(internal_->links_lock)
    {
        port_internal *const internal = internal_;
        SlotsView view;
        read_slot_mirror(internal, [internal, &view] {
            view.held = mirrored_held(internal);
            for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
                view.identity[i] = mirrored_identity(internal, i);
                view.links[i] = mirrored_links(internal, i);
            }
        });
        return view;
    }

private:
    /* The last walk to end frees the lists retired meanwhile. */
    static void free_retired_after_walks(port_internal *internal) EXCLUDES(internal->links_lock);

    port_internal *internal_;
};

/* A walk of one slot's published link list: found() when the port holds the
 * identity; list() stays valid until the walk ends. */
class LinkListWalk {
public:
    LinkListWalk(nyx_port *port, uint32_t identity) EXCLUDES(internal_of(port)->links_lock)
        : walk_(port), found_(walk_.find(identity, &list_))
    {
    }

    bool found() const { return found_; }
    nyx_list *list() const { return list_; }
    /* The first linked port: for a source slot, its sink port. */
    nyx_port *first() const { return static_cast<nyx_port *>(list_first_data(list_)); }

private:
    SlotsWalk walk_;
    nyx_list *list_ = nullptr;
    bool found_;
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
    int index_; /* of slot_ in the owner's streams, for the mirror */
    nyx_list *list_ = nullptr;
    int32_t count_ = 0;
    bool built_ = false;
    bool old_retired_ = false; /* the old list already waits in retired_links */
};

/* Frees what is retired; for the port's destroy, when no walk can be left. */
void free_retired_links(nyx_port *port) EXCLUDES(internal_of(port)->links_lock);

} // namespace orvid
