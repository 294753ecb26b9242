/* Counts calls of the thirteen host functions the library uses. */
#ifndef NYXHOST_CALL_COUNTER_H
#define NYXHOST_CALL_COUNTER_H

#include "nyx_host_actions.h"
#include "thread_tally.h"

namespace nyxhost {

inline void count_call(nyx_host_call call) { tally_add(call, 1); }

} // namespace nyxhost

#endif
