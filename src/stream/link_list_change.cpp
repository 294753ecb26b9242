/* Appending, marking and removing the nodes of the slots' link lists; see
 * link_list_change.h. */
#include "stream/link_list_change.h"

#include <cstdlib>
#include <cstring>

#include "common/host_list.h"
#include "stream/slot_mirror.h"

namespace orvid {
namespace {

int index_of(nyx_port *owner, const base_port_stream_data *slot)
{
    return static_cast<int>(slot - owner->port_private->streams);
}

/* In one total order with the walks' registration and leaving, a change's
 * odd count and marked_slots: so a change sees a walk that could read a
 * node, and of a walk ending and a node being marked at once, one of the two
 * always sees the other. */
int32_t walkers(const port_internal *internal) { return load(&internal->walkers, Order::seq_cst); }

/* Relaxed: only holders of the slot lock write the mirror. */
MirroredLinks current_links(const port_internal *internal, int index) REQUIRES(internal->links_lock)
{
    return {load(&internal->slot_links[index], Order::relaxed),
            load(&internal->slot_length[index], Order::relaxed),
            load(&internal->slot_marks[index], Order::relaxed)};
}

uint32_t overflow_bit(uint32_t position) { return 1u << ((position - kMirroredMarks) % 32); }
uint32_t overflow_word(uint32_t position) { return (position - kMirroredMarks) / 32; }

bool marked_at(const port_internal *internal, int index, uint32_t marks, uint32_t position)
    REQUIRES(internal->links_lock)
{
    if (position < kMirroredMarks)
        return (marks >> position & 1u) != 0;
    return (internal->overflow_marks[index][overflow_word(position)] & overflow_bit(position)) != 0;
}

/* Calls visit(node, position, marked) for each node of the slot's list, in
 * order, until it answers false. */
template <typename Visit>
void for_each_node(const port_internal *internal, int index, Visit &&visit)
    REQUIRES(internal->links_lock)
{
    const MirroredLinks links = current_links(internal, index);
    nyx_list *node = links.list;
    for (uint32_t position = 0; position < links.length; position++) {
        nyx_list *next = list_next(node); /* first: visit may be the node's last use */
        if (!visit(node, position, marked_at(internal, index, links.marks, position)))
            return;
        node = next;
    }
}

/* The unmarked node of port, at most one, by position; -1 when none. */
int64_t position_of(const port_internal *internal, int index, const nyx_port *port)
    REQUIRES(internal->links_lock)
{
    int64_t found = -1;
    for_each_node(internal, index, [port, &found](nyx_list *node, uint32_t position, bool marked) {
        if (marked || list_node_data(node) != port)
            return true;
        found = position;
        return false;
    });
    return found;
}

/* Marks the node at position and publishes the mark; then the port has a
 * marked node, which the last walk to leave removes (or the caller, when it
 * finds none left: remove_marked_unless_walked). */
void set_mark(port_internal *internal, int index, uint32_t position) REQUIRES(internal->links_lock)
{
    MirroredLinks links = current_links(internal, index);
    if (position < kMirroredMarks) {
        links.marks |= 1u << position;
    } else {
        internal->overflow_marks[index][overflow_word(position)] |= overflow_bit(position);
        links.marks |= kOverflowMarked;
    }
    mirror_links(internal, index, links);
    const uint32_t marked = load(&internal->marked_slots, Order::relaxed) | (1u << index);
    store(&internal->marked_slots, marked, Order::seq_cst);
}

/* Room for the marks of a list of length nodes; false when it could not be
 * had. */
bool grow_overflow_marks(port_internal *internal, int index, uint32_t length)
    REQUIRES(internal->links_lock)
{
    if (length <= kMirroredMarks)
        return true;
    const uint32_t words = overflow_word(length - 1) + 1;
    const uint32_t had = internal->overflow_words[index];
    if (words <= had)
        return true;
    auto *grown = static_cast<uint32_t *>(
        std::realloc(internal->overflow_marks[index], sizeof(uint32_t) * words));
    if (grown == nullptr)
        return false;
    std::memset(grown + had, 0, sizeof(uint32_t) * (words - had));
    internal->overflow_marks[index] = grown;
    internal->overflow_words[index] = words;
    return true;
}

void free_overflow_marks(port_internal *internal, int index) REQUIRES(internal->links_lock)
{
    std::free(internal->overflow_marks[index]);
    internal->overflow_marks[index] = nullptr;
    internal->overflow_words[index] = 0;
}

/* Removes the marked nodes of one list, with no walk on it. A port has at
 * most one unmarked node in a list, always after its marked ones (a node is
 * appended only for a port not linked there), so the host's removal of the
 * first node holding the port takes the node at hand. */
void remove_marked_nodes(port_internal *internal, int index, base_port_stream_data *slot)
    REQUIRES(internal->links_lock)
{
    nyx_list *head = current_links(internal, index).list;
    uint32_t kept = 0;
    for_each_node(internal, index, [&head, &kept](nyx_list *node, uint32_t, bool marked) {
        if (marked)
            head = nyx_list_remove(head, list_node_data(node));
        else
            kept++;
        return true;
    });
    if (kept <= kMirroredMarks)
        free_overflow_marks(internal, index);
    else
        std::memset(internal->overflow_marks[index], 0,
                    sizeof(uint32_t) * internal->overflow_words[index]);
    mirror_links(internal, index, {head, kept, 0});
    slot->int_link_list = slot->stream_info != nullptr ? head : nullptr;
}

/* Publishes the list with its appended node as the last, in head. */
void publish_appended(port_internal *internal, base_port_stream_data *slot, int index,
                      nyx_list *head) REQUIRES(internal->links_lock)
{
    MirroredLinks links = current_links(internal, index);
    links.list = head;
    links.length++;
    mirror_links(internal, index, links);
    slot->int_link_list = head;
}

} // namespace

void remove_marked_unless_walked(port_internal *internal)
{
    const uint32_t marked = load(&internal->marked_slots, Order::relaxed);
    if (marked == 0 || walkers(internal) != 0)
        return;
    base_port_private *priv = exported_of(internal);
    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
        if ((marked & (1u << i)) != 0)
            remove_marked_nodes(internal, i, &priv->streams[i]);
    }
    store(&internal->marked_slots, 0u, Order::seq_cst);
}

LinkListAddition::LinkListAddition(nyx_port *owner, base_port_stream_data *slot)
    : internal_(internal_of(owner)), slot_(slot), index_(index_of(owner, slot))
{
}

/* The members below run under the owner's slot lock, checked at construction. */
LinkListAddition::~LinkListAddition() NO_THREAD_SAFETY_ANALYSIS
{
    if (!built_)
        return;
    /* Built and not published: out of the links at once, as a removal. */
    publish_appended(internal_, slot_, index_, built_head_);
    set_mark(internal_, index_, current_links(internal_, index_).length - 1);
    remove_marked_unless_walked(internal_);
}

bool LinkListAddition::build(nyx_port *linked) NO_THREAD_SAFETY_ANALYSIS
{
    const MirroredLinks links = current_links(internal_, index_);
    if (!grow_overflow_marks(internal_, index_, links.length + 1))
        return false;
    /* Past the published length: walks under way never read the next entry
     * of the last node they visit. */
    nyx_list *head = nyx_list_append(links.list, linked, nullptr, nullptr);
    if (head == nullptr)
        return false;
    built_head_ = head;
    built_ = true;
    return true;
}

void LinkListAddition::publish() NO_THREAD_SAFETY_ANALYSIS
{
    if (!built_)
        return;
    built_ = false;
    publish_appended(internal_, slot_, index_, built_head_);
    slot_->int_link_count++;
    remove_marked_unless_walked(internal_);
}

bool lists_link(nyx_port *owner, const base_port_stream_data *slot, const nyx_port *port)
{
    return position_of(internal_of(owner), index_of(owner, slot), port) >= 0;
}

nyx_port *first_link(nyx_port *owner, const base_port_stream_data *slot)
{
    nyx_port *first = nullptr;
    for_each_node(internal_of(owner), index_of(owner, slot),
                  [&first](nyx_list *node, uint32_t, bool marked) {
                      if (marked)
                          return true;
                      first = static_cast<nyx_port *>(list_node_data(node));
                      return false;
                  });
    return first;
}

/* The analysis follows the lock through internal_of(owner) only, hence no
 * local for it. */
void remove_link(nyx_port *owner, base_port_stream_data *slot, nyx_port *linked)
{
    const int index = index_of(owner, slot);
    const int64_t position = position_of(internal_of(owner), index, linked);
    if (position < 0)
        return;
    set_mark(internal_of(owner), index, static_cast<uint32_t>(position));
    slot->int_link_count--;
    remove_marked_unless_walked(internal_of(owner));
}

void drop_links(nyx_port *owner, base_port_stream_data *slot)
{
    const int index = index_of(owner, slot);
    const MirroredLinks links = current_links(internal_of(owner), index);
    for (uint32_t position = 0; position < links.length; position++) {
        if (!marked_at(internal_of(owner), index, links.marks, position))
            set_mark(internal_of(owner), index, position);
    }
    slot->int_link_list = nullptr;
    slot->int_link_count = 0;
    remove_marked_unless_walked(internal_of(owner));
}

} // namespace orvid
