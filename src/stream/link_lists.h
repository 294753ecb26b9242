/* The slots' link lists as the event paths walk them, with no lock held and
 * no copy: a published list is never changed in place. A change (see
 * link_list_change.h) publishes a list made beforehand in the slot and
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
    explicit SlotsWalk(nyx_port *port)
        : internal_(internal_of(port)),
          /* In one total order with a change's odd store and its look at the
           * walkers: the change sees this walk, or the walk sees it odd. */
          alone_(add_fetch(&internal_->walkers_less_one, 1, Order::seq_cst) == 0)
    {
    }
    ~SlotsWalk()
    {
        /* In one total order with a change retiring a list and then looking
         * at the walkers: of the two, one sees the other and frees it. */
        if (sub_fetch(&internal_->walkers_less_one, 1, Order::seq_cst) < 0 &&
            load(&internal_->retired_links, Order::seq_cst) != nullptr)
            free_retired_after_walks(internal_);
    }
    SlotsWalk(const SlotsWalk &) = delete;
    SlotsWalk &operator=(const SlotsWalk &) = delete;

    /* Whether the port had no other walk, on any thread, when this one
     * registered; none can then be nested in one of this thread's. */
    bool alone() const { return alone_; }
    port_internal *internal() const { return internal_; }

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
    bool alone_;
};

/* One slot's published link list in a walk: found() when the port holds the
 * identity; list() stays valid until the walk ends. */
class LinkListWalk {
public:
    LinkListWalk(const SlotsWalk &walk, uint32_t identity) EXCLUDES(walk.internal()->links_lock)
        : found_(walk.find(identity, &list_))
    {
    }

    bool found() const { return found_; }
    nyx_list *list() const { return list_; }
    /* The first linked port: for a source slot, its sink port. */
    nyx_port *first() const { return static_cast<nyx_port *>(list_first_data(list_)); }

private:
    nyx_list *list_ = nullptr;
    bool found_;
};

/* A link list built for a slot, in a record of its own made with it, so
 * that retiring the list needs no memory. A published list of two or more
 * ports carries its variants: for each port, the list without it. */
struct link_list_version {
    nyx_list *list;
    nyx_port *lacks;             /* a variant: the port it lacks */
    link_list_version *variants; /* a published list: its variants */
    link_list_version *next;     /* the next variant, or the next retired list */
};

/* Frees each version of the chain, its variants and its list. */
void free_link_list_versions(link_list_version *chain);

/* Retires a version that is no longer published (its variants freed
 * already); runs under a hold of the slot lock, after the list that
 * replaces it is in the mirror. Needs no memory. */
void retire_links(port_internal *internal, link_list_version *old) REQUIRES(internal->links_lock);

/* Frees what is retired; for the port's destroy, when no walk can be left. */
void free_retired_links(nyx_port *port) EXCLUDES(internal_of(port)->links_lock);

} // namespace orvid
