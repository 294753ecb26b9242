/* Counts calls of the thirteen host functions the library uses. */
#ifndef NYXHOST_CALL_COUNTER_H
#define NYXHOST_CALL_COUNTER_H

#include "nyx_host_actions.h"

namespace nyxhost {

void count_call(nyx_host_call call);

}

#endif
