/* Building, publishing and replacing the slots' link lists with their
 * variants; see link_list_change.h. */
#include "stream/link_list_change.h"

#include <cstdlib>

#include "common/host_list.h"
#include "stream/slot_mirror.h"

namespace orvid {
namespace {

int index_of(nyx_port *owner, const base_port_stream_data *slot)
{
    return static_cast<int>(slot - owner->port_private->streams);
}

/* A copy of list without skip (NULL keeps every element), then with add
 * appended (unless NULL). NULL with *ok false when a node could not be made. */
nyx_list *rebuilt(nyx_list *list, void *skip, void *add, bool *ok)
{
    nyx_list *copy = nullptr;
    *ok = true;
    auto append = [&](void *data) {
        if (!*ok)
            return;
        nyx_list *grown = nyx_list_append(copy, data, nullptr, nullptr);
        if (grown == nullptr) {
            nyx_list_free_list(copy);
            copy = nullptr;
            *ok = false;
            return;
        }
        copy = grown;
    };
    for_each_list_data(list, [&](void *data) {
        if (data != skip)
            append(data);
    });
    if (add != nullptr)
        append(add);
    return copy;
}

/* The rebuilt list in a record of its own, lacking skip; NULL when a node or
 * the record could not be had. */
link_list_version *new_version(nyx_list *list, nyx_port *skip, nyx_port *add)
{
    auto *version = static_cast<link_list_version *>(std::malloc(sizeof(link_list_version)));
    if (version == nullptr)
        return nullptr;
    bool ok = false;
    *version = {rebuilt(list, skip, add, &ok), skip, nullptr, nullptr};
    if (!ok) {
        std::free(version);
        return nullptr;
    }
    return version;
}

/* The list with add appended, with its variants when it holds two or more. */
link_list_version *grown_version(nyx_list *list, nyx_port *add)
{
    link_list_version *grown = new_version(list, nullptr, add);
    if (grown == nullptr || list_next(grown->list) == nullptr)
        return grown;
    for (nyx_list *node = grown->list; node != nullptr; node = list_next(node)) {
        auto *lacks = static_cast<nyx_port *>(node->data);
        link_list_version *variant = new_version(list, lacks, lacks == add ? nullptr : add);
        if (variant == nullptr) {
            free_link_list_versions(grown);
            return nullptr;
        }
        variant->next = grown->variants;
        grown->variants = variant;
    }
    return grown;
}

/* Takes the variant that lacks port out of the chain; NULL when none does. */
link_list_version *take_variant(link_list_version **chain, const nyx_port *lacks)
{
    for (link_list_version **at = chain; *at != nullptr; at = &(*at)->next) {
        link_list_version *variant = *at;
        if (variant->lacks == lacks) {
            *at = variant->next;
            variant->next = nullptr;
            return variant;
        }
    }
    return nullptr;
}

/* Puts version's list (none for NULL) in the slot and in the mirror and
 * retires the list it replaces, whose variants, never published, go at once. */
void publish_version(port_internal *internal, base_port_stream_data *slot, int index,
                     link_list_version *version, int32_t count) REQUIRES(internal->links_lock)
{
    link_list_version *old = internal->slot_versions[index];
    nyx_list *list = version != nullptr ? version->list : nullptr;
    slot->int_link_list = list;
    slot->int_link_count = count;
    mirror_links(internal, index, list);
    internal->slot_versions[index] = version;
    if (old != nullptr) {
        free_link_list_versions(old->variants);
        old->variants = nullptr;
    }
    retire_links(internal, old);
}

/* The variant without linked becomes the list; the other variants, which
 * hold linked, lose it and become its variants (none when it holds one
 * port). Only nyx_list_remove and frees: nothing is made. */
void publish_without(port_internal *internal, base_port_stream_data *slot, int index,
                     nyx_port *linked) REQUIRES(internal->links_lock)
{
    link_list_version *old = internal->slot_versions[index];
    if (old == nullptr)
        return;
    link_list_version *kept = nullptr;
    if (old->variants == nullptr) {
        if (list_first_data(old->list) != linked)
            return;
    } else {
        kept = take_variant(&old->variants, linked);
        if (kept == nullptr)
            return;
        link_list_version *others = old->variants;
        old->variants = nullptr;
        if (list_next(kept->list) == nullptr) {
            free_link_list_versions(others);
        } else {
            for (link_list_version *variant = others; variant != nullptr; variant = variant->next)
                variant->list = nyx_list_remove(variant->list, linked);
            kept->variants = others;
        }
    }
    publish_version(internal, slot, index, kept, slot->int_link_count - 1);
}

} // namespace

LinkListAddition::LinkListAddition(nyx_port *owner, base_port_stream_data *slot)
    : internal_(internal_of(owner)), slot_(slot), index_(index_of(owner, slot))
{
}

LinkListAddition::~LinkListAddition() { free_link_list_versions(built_); }

/* The members below run under the owner's slot lock, checked at construction. */
bool LinkListAddition::build(nyx_port *linked) NO_THREAD_SAFETY_ANALYSIS
{
    built_ = grown_version(slot_->int_link_list, linked);
    count_ = slot_->int_link_count + 1;
    return built_ != nullptr;
}

void LinkListAddition::publish() NO_THREAD_SAFETY_ANALYSIS
{
    if (built_ == nullptr)
        return;
    publish_version(internal_, slot_, index_, built_, count_);
    built_ = nullptr;
}

void remove_link(nyx_port *owner, base_port_stream_data *slot, nyx_port *linked)
{
    publish_without(internal_of(owner), slot, index_of(owner, slot), linked);
}

void drop_links(nyx_port *owner, base_port_stream_data *slot)
{
    publish_version(internal_of(owner), slot, index_of(owner, slot), nullptr, 0);
}

} // namespace orvid
