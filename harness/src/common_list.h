/* Reading a host list by position, for the harness's port lookups. */
#pragma once

#include <cstddef>

#include "nyx_host.h"

namespace ppbase_harness {

inline void *list_element(nyx_list *list, size_t index)
{
    for (nyx_list *node = list; node != nullptr; index--) {
        if (index == 0)
            return node->data;
        node = node->next_count != 0 ? node->next[0] : nullptr;
    }
    return nullptr;
}

} // namespace ppbase_harness
