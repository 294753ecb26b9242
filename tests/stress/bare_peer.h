/* A host port beyond the module with nothing of the harness's around it:
 * its event function is the caller's, and it keeps its peer as the host's
 * join and part set it. For the stress tests whose peers must cost no more
 * than a counter. */
#pragma once

#include "base_port.h"

namespace stress {

/* Made with nyx_port_create; the caller gives it back with
 * nyx_port_destroy. */
nyx_port *bare_peer(const char *name, nyx_port_event_fn on_event);

} // namespace stress
