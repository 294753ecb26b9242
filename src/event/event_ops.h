/* Event operations shared inside the library: the event functions that
 * base_port_create installs by direction, and the per-port send callback. */
#pragma once

#include "base_port.h"

nyx_boolean base_port_src_event_func(nyx_port *port, nyx_event *event);
nyx_boolean base_port_sink_event_func(nyx_port *port, nyx_event *event);

/* Traverse callback: sends the event (user_data) to the peer of the element
 * port and answers what the host answered. */
int32_t base_port_fwd_event_to_peer(void *data, void *user_data);
