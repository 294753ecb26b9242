/* Port tear-down shared inside the stand-in, without call counting. */
#ifndef NYXHOST_PORT_OPS_H
#define NYXHOST_PORT_OPS_H

#include "nyx_host.h"

namespace nyxhost {

/* Frees port with its parent list, lock and name copy; false for nullptr. */
bool port_release(nyx_port *port);

} // namespace nyxhost

#endif
