/* The slots' link lists as the event paths walk them, with no lock held and
 * no copy: one node per link, changed in place (see link_list_change.h). A
 * walk registers itself before it reads the slots' mirror, visits only the
 * nodes of the length it read, skips the nodes marked removed, and leaves
 * when done; the last walk to leave removes the marked nodes. The protocol
 * is stated in port_internal.h.
 *
 * Past the mirrored marks: a list longer than kMirroredMarks nodes (a
 * derived module may link more ports than a module has) keeps the marks of
 * its further nodes under links_lock, and the mirror's top bit tells that
 * one of them is set. A walk that reads the bit takes links_lock for each
 * such node it comes to, only to read its mark; it never holds it while
 * sending. Those marks are set only while walks are on, and cleared only
 * with the nodes when none is, so a walk finds each as its reading did or
 * set since. */
#pragma once

#include "base_port.h"
#include "common/atomics.h"
#include "common/host_list.h"
#include "common/port_internal.h"
#include "stream/slot_mirror.h"

namespace orvid {

/* Positions whose removal marks the mirror holds; the top bit stands for
 * the rest. */
constexpr uint32_t kMirroredMarks = 31;
constexpr uint32_t kOverflowMarked = 1u << kMirroredMarks;

/* The mark of the node at position (kMirroredMarks or past), read under
 * links_lock. */
bool overflow_marked(port_internal *internal, int index, uint32_t position)
    EXCLUDES(internal->links_lock);

/* Calls visit(port) for each node of links that is not marked, in list
 * order, until visit answers false; answers whether none did. Reads no node
 * past links.length, nor the next entry of the last. Inline wherever it
 * walks, so that the walk's reading stays in registers. */
template <typename Visit>
__attribute__((always_inline)) inline bool
for_each_unmarked(port_internal *internal, int index, const MirroredLinks &links, Visit &&visit)
{
    nyx_list *node = links.list;
    for (uint32_t position = 0; position < links.length; position++) {
        if (position != 0)
            node = list_next(node);
        if (links.marks != 0 &&
            (position < kMirroredMarks ? (links.marks >> position & 1u) != 0
                                       : (links.marks & kOverflowMarked) != 0 &&
                                             overflow_marked(internal, index, position)))
            continue;
        if (!visit(static_cast<nyx_port *>(list_node_data(node))))
            return false;
    }
    return true;
}

/* The port's slots as one reading of the mirror found them. */
struct SlotsView {
    uint32_t held; /* bit i: slot i holds a stream */
    uint32_t identity[BASE_PORT_MAX_STREAMS];
    MirroredLinks links[BASE_PORT_MAX_STREAMS];
};

/* A registered walk of a port's slots: the nodes it reads stay valid until
 * it ends. */
class SlotsWalk {
public:
    explicit SlotsWalk(nyx_port *port) : internal_(internal_of(port))
    {
        /* In one total order with a change's odd store and its look at the
         * walkers: the change sees this walk, or the walk sees it odd. */
        add_fetch(&internal_->walkers, 1, Order::seq_cst);
    }
    ~SlotsWalk()
    {
        /* In one total order with a change marking a node and then looking
         * at the walkers: of the two, one sees the other and removes it. */
        if (sub_fetch(&internal_->walkers, 1, Order::seq_cst) == 0 &&
            load(&internal_->marked_slots, Order::seq_cst) != 0)
            remove_marked_after_walks(internal_);
    }
    SlotsWalk(const SlotsWalk &) = delete;
    SlotsWalk &operator=(const SlotsWalk &) = delete;

    port_internal *internal() const { return internal_; }

    /* The index of the slot that holds identity, with its links in *links;
     * -1 when no slot holds it. */
    int find(uint32_t identity, MirroredLinks *links) const EXCLUDES(internal_->links_lock)
    {
        port_internal *const internal = internal_;
        int found = -1;
        read_slot_mirror(internal, [internal, identity, links, &found] {
            found = -1;
            const uint32_t held = mirrored_held(internal);
            for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
                if ((held & (1u << i)) != 0 && mirrored_identity(internal, i) == identity) {
                    *links = mirrored_links(internal, i);
                    found = i;
                    return;
                }
            }
        });
        return found;
    }

    /* How many held slots have a list; when one, its index in *index and
     * its links and identity in *links and *identity. */
    int linking_slots(int *index, MirroredLinks *links, uint32_t *identity) const
        EXCLUDES(internal_->links_lock)
    {
        port_internal *const internal = internal_;
        int linking = 0;
        read_slot_mirror(internal, [internal, index, links, identity, &linking] {
            linking = 0;
            *index = -1;
            *links = MirroredLinks{nullptr, 0, 0};
            *identity = 0;
            const uint32_t held = mirrored_held(internal);
            for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
                if ((held & (1u << i)) == 0)
                    continue;
                const MirroredLinks found = mirrored_links(internal, i);
                if (found.length != 0 && linking++ == 0) {
                    *index = i;
                    *links = found;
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
    /* The last walk to end removes the nodes marked meanwhile. */
    static void remove_marked_after_walks(port_internal *internal) EXCLUDES(internal->links_lock);

    port_internal *internal_;
};

/* One slot's published link list in a walk: found() when the port holds the
 * identity; the nodes it visits stay valid until the walk ends. */
class LinkListWalk {
public:
    LinkListWalk(const SlotsWalk &walk, uint32_t identity) EXCLUDES(walk.internal()->links_lock)
        : internal_(walk.internal()), index_(walk.find(identity, &links_))
    {
    }

    bool found() const { return index_ >= 0; }

    /* Calls visit(port) for each linked port, in list order, until it
     * answers false; answers whether none did. */
    template <typename Visit> bool each(Visit &&visit) const
    {
        return for_each_unmarked(internal_, index_, links_, visit);
    }

    /* The first linked port: for a source slot, its sink port. NULL when
     * none. */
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
    port_internal *internal_;
    MirroredLinks links_ = {nullptr, 0, 0};
    int index_;
};

/* Removes what the port's lists still keep marked; for the port's destroy,
 * when no walk can be left. */
void free_retired_links(nyx_port *port) EXCLUDES(internal_of(port)->links_lock);

} // namespace orvid
