/* Allocation of host list nodes. */
#ifndef NYXHOST_LIST_NODES_H
#define NYXHOST_LIST_NODES_H

#include "nyx_host.h"

namespace nyxhost {

/* A detached node holding data (next_count 0), or nullptr when out of memory. */
nyx_list *list_node_make(void *data);
/* Gives a node back; any thread may release any thread's nodes. */
void list_node_release(nyx_list *node);

} // namespace nyxhost

#endif
