/* The choices the host's contract leaves to the host, as the stand-in
 * currently makes them: whether changes relocate list nodes, what
 * nyx_list_traverse answers for an empty list and at a callback's 0, and
 * what nyx_module_find_type answers. */
#ifndef NYXHOST_HOST_CHOICES_H
#define NYXHOST_HOST_CHOICES_H

#include <cstdint>

namespace nyxhost {

bool lists_relocate();
int32_t traverse_empty_result();
bool traverse_stops_at_zero();
/* nyx_module_find_type's answer for an identity with a type, or without. */
int32_t find_type_answer(bool has_type);

} // namespace nyxhost

#endif
