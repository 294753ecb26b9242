/* Peer link operations that base_port_create installs in every port. */
#pragma once

#include "nyx_host.h"

nyx_boolean base_port_ext_link_func(void *host_arg, nyx_port *port, nyx_port *peer);
void base_port_ext_unlink_func(void *host_arg, nyx_port *port, nyx_port *peer);
