/* The model host's check of every list node the library reads: a node freed
 * or changed without ordering against the read is reported, and every visit
 * is a point where the model may run another thread, so that a walk meets
 * what other threads do to its list. A read of the data alone leaves the
 * next entry, which an append may be writing, unchecked. */
#pragma once

#include "nyx_host.h"

namespace orvid {
const nyx_list *read_node(const nyx_list *node);
void *list_node_data(const nyx_list *node); /* checks the data alone */
} // namespace orvid
