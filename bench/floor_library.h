/* The floor modules (fair_floor.h), loaded from libppbase_bench_floors.so
 * with dlopen as the host loads a module. */
#pragma once

#include "fair_floor.h"

namespace orvid_bench {

/* Loads the floors' library and fills apis; false, with the loader's message
 * on stderr, when it cannot. */
bool load_floors(FloorApis *apis);

} // namespace orvid_bench
