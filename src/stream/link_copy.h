/* A copy of one slot's link list, taken under the port's slot lock so that
 * the event paths can send along it with no lock held while reservation and
 * release change the slot on other threads. The copy is a host list, so that
 * sends still go through nyx_list_traverse in list order; it is freed when
 * the copy goes out of scope. */
#pragma once

#include "base_port.h"
#include "common/host_list.h"

namespace orvid {

class LinkListCopy {
public:
    LinkListCopy(nyx_port *port, uint32_t identity);
    ~LinkListCopy();
    LinkListCopy(const LinkListCopy &) = delete;
    LinkListCopy &operator=(const LinkListCopy &) = delete;

    /* Whether the port held a slot for the identity. */
    bool found() const { return found_; }
    /* False when the host could not make a node of the copy; the copy is
     * then empty and must not be sent along. */
    bool complete() const { return complete_; }
    nyx_list *list() const { return list_; }
    /* The first linked port: for a source slot, its sink port. */
    nyx_port *first() const { return static_cast<nyx_port *>(list_first_data(list_)); }

private:
    nyx_list *list_ = nullptr;
    bool found_ = false;
    bool complete_ = true;
};


} // namespace orvid
