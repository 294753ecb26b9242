/** @file
 * Reading host lists the way the library walks them: from the head node along
 * next[0] until a node's next_count is 0; NULL is the empty list. For tests
 * that look at a module's port lists, a slot's links or a port's pending
 * records. Reentrant: a list is read without a lock, so the caller keeps it
 * from changing meanwhile. */
#pragma once

#include <cstddef>
#include <vector>

#include "nyx_host.h"

namespace ppbase_harness {

/** The node after one.
 * \param node a node of a list
 * \return the next node, or NULL at the end of its list */
inline nyx_list *host_list_next(const nyx_list *node)
{
    return node->next_count != 0 ? node->next[0] : nullptr;
}

/** The elements of a list.
 * \tparam T what the elements point to
 * \param list the list; NULL is the empty list
 * \return the elements, in list order */
template <typename T = void> std::vector<T *> host_list_elements(const nyx_list *list)
{
    std::vector<T *> elements;
    for (const nyx_list *node = list; node != nullptr; node = host_list_next(node))
        elements.push_back(static_cast<T *>(node->data));
    return elements;
}

/** One element of a list.
 * \tparam T what the elements point to
 * \param list the list; NULL is the empty list
 * \param index from 0
 * \return the element, or NULL past the end */
template <typename T = void> T *host_list_element(const nyx_list *list, size_t index)
{
    for (const nyx_list *node = list; node != nullptr; node = host_list_next(node), index--) {
        if (index == 0)
            return static_cast<T *>(node->data);
    }
    return nullptr;
}

} // namespace ppbase_harness
