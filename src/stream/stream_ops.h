/* Stream-slot operations shared inside the library: the reservation
 * operations installed in every port, and the list matchers and callbacks of
 * the internal links. */
#pragma once

#include "base_port.h"

nyx_boolean base_port_check_caps_reserve(nyx_port *port, nyx_port_caps *peer_caps,
                                         nyx_stream_info *stream_info);
nyx_boolean base_port_check_caps_unreserve(nyx_port *port, uint32_t identity);

/* Matcher: the element port holds the identity that user_data points to. */
int32_t base_module_match_identity(void *data, void *user_data);

/* What base_port_int_link_cb links each listed sink port to. */
struct base_port_int_link_request {
    nyx_port *src_port;
    uint32_t identity;
};
/* Traverse callback: links request->src_port to the element sink port. */
int32_t base_port_int_link_cb(void *data, void *user_data);
