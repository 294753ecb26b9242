/* The model host's check of every list node the library reads: a node freed
 * or changed without ordering against the read is reported, and every visit
 * is a point where the model may run another thread, so that a walk meets
 * what other threads do to its list. */
#pragma once

#include "nyx_host.h"

namespace orvid {
const nyx_list *read_node(const nyx_list *node);
} // namespace orvid
