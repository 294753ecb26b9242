/* The end of the walks and the marks past the mirrored ones; see
 * link_lists.h and the protocol in port_internal.h. */
#include "stream/link_lists.h"

#include "common/port_internal.h"
#include "stream/link_list_change.h"
#include "stream/slot_guard.h"

namespace orvid {

void SlotsWalk::remove_marked_after_walks(port_internal *internal)
{
    /* A change of its own: a walk registering now reads under the lock.
     * Unless a new walk has begun meanwhile: then the last walk to end
     * removes them. */
    SlotLock lock(internal);
    remove_marked_unless_walked(internal);
}

bool overflow_marked(port_internal *internal, int index, uint32_t position)
{
    MutexLock lock(internal->links_lock);
    const uint32_t word = (position - kMirroredMarks) / 32;
    const uint32_t bit = 1u << ((position - kMirroredMarks) % 32);
    return word < internal->overflow_words[index] &&
           (internal->overflow_marks[index][word] & bit) != 0;
}

void free_retired_links(nyx_port *port)
{
    SlotLock lock(port);
    remove_marked_unless_walked(internal_of(port));
}

} // namespace orvid
