/* Loading the floor modules; see floor_library.h. */
#include "floor_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace orvid_bench {

bool load_floors(FloorApis *apis)
{
    /* Kept loaded for the life of the process: its ports outlive no run,
     * but its code is the benchmarks'. */
    void *library = dlopen(ORVID_BENCH_FLOORS_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    auto entry =
        reinterpret_cast<orvid_bench_floor_apis_fn>(dlsym(library, ORVID_BENCH_FLOOR_APIS));
    if (entry == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    entry(apis);
    return true;
}

} // namespace orvid_bench
