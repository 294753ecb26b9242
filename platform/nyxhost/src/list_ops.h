/* List operations shared inside the stand-in, without the call counting of
 * the public nyx_list_* entry points. */
#ifndef NYXHOST_LIST_OPS_H
#define NYXHOST_LIST_OPS_H

#include "nyx_host.h"

namespace nyxhost {

/* The node after node, or nullptr at the last one. */
nyx_list *list_next(const nyx_list *node);
/* Releases every node of list (never the data); nullptr is the empty list. */
void list_free_all(nyx_list *list);

} // namespace nyxhost

#endif
