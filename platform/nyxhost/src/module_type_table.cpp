/* A small unsorted array: a module sees a handful of streams, and malloc
 * keeps out-of-memory an answer rather than an exception. */
#include "module_type_table.h"

#include <cstdlib>

namespace nyxhost {

module_type_table::~module_type_table() { std::free(entries_); }

// Call with lock_ held. The result points into entries_, so it holds only until the array grows,
// an erase moves entries, or the lock is dropped.
module_type_table::entry *module_type_table::find_locked(uint32_t identity) const
{
    for (size_t i = 0; i < count_; ++i) {
        if (entries_[i].identity == identity) {
            return &entries_[i];
        }
    }
    return nullptr;
}

bool module_type_table::grow_locked()
{
    // Capacity runs 0, 4, 8, 16; the first growth passes a null entries_, which realloc treats as
    // a plain malloc.
    const size_t capacity = capacity_ != 0 ? capacity_ * 2 : 4;
    // Kept in a local because a failed realloc leaves the old block valid, and entries_ must still
    // own it.
    void *grown = std::realloc(entries_, capacity * sizeof(entry));
    if (grown == nullptr) {
        return false;
    }
    entries_ = static_cast<entry *>(grown);
    capacity_ = capacity;
    return true;
}

bool module_type_table::find(uint32_t identity, uint32_t *module_type) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const entry *found = find_locked(identity);
    if (found != nullptr && module_type != nullptr) {
        *module_type = found->module_type;
    }
    return found != nullptr;
}

bool module_type_table::set(uint32_t identity, uint32_t module_type)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Replacing in place keeps one entry per identity, which erase relies on, since it removes
    // just one.
    if (entry *found = find_locked(identity)) {
        found->module_type = module_type;
        return true;
    }
    if (count_ == capacity_ && !grow_locked()) {
        return false;
    }
    entries_[count_++] = entry{identity, module_type};
    return true;
}

// Fills the gap with the last entry, so order is not kept: erasing A from A, B, C leaves C, B.
bool module_type_table::erase(uint32_t identity)
{
    std::lock_guard<std::mutex> hold(lock_);
    entry *found = find_locked(identity);
    if (found == nullptr) {
        return false;
    }
    *found = entries_[--count_];
    return true;
}

} // namespace nyxhost
