/* Allocation of host list nodes, and their moves to new allocations. */
#ifndef NYXHOST_LIST_NODES_H
#define NYXHOST_LIST_NODES_H

#include "nyx_host.h"

namespace nyxhost {

/* A detached node holding data (next_count 0), or nullptr when out of memory. */
nyx_list *list_node_make(void *data);
/* Gives a node back; any thread may release any thread's nodes. While lists
 * relocate it goes straight to free, so that a late read of it is seen. */
void list_node_release(nyx_list *node);

/* Room for one moved node, fresh from malloc; nullptr when out of memory.
 * Taken before a change, so that a change that cannot move fails whole. */
void *list_node_room();
/* Gives back room that was not used. */
void list_node_room_return(void *room);
/* Moves node into room: the copy keeps its data, next entry and count, and
 * the old node goes back to free. Returns the copy. */
nyx_list *list_node_move(nyx_list *node, void *room);

} // namespace nyxhost

#endif
