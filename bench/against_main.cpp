/* ppbase_bench_against THIS_LIB BASE_LIB [benchmark flags]: the forwarding
 * benchmark against two builds of the library in one process, so that their
 * repetitions interleave on the same machine at the same time. Each copy is
 * loaded with RTLD_LOCAL: its calls to its own exported functions stay
 * inside it, and its nyx_* and log imports bind to the host stand-in and
 * liblog linked into this executable. Results: fwd_down_this/K:k (read against fwd_down_base
 * and the floor) and fwd_down_base/K:k. */
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>

#include "alloc_count.h"
#include "benchmarks.h"
#include "nyx_host_actions.h"

namespace {

template <typename Function> bool find(void *library, const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

bool open_library(const char *path, orvid_bench::LibraryApi *api)
{
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    return find(library, "base_module_init", &api->module_init) &&
           find(library, "base_port_destroy", &api->port_destroy) &&
           find(library, "base_module_deinit", &api->module_deinit);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    orvid_bench::LibraryApi this_build{};
    orvid_bench::LibraryApi base_build{};
    if (argc != 3 || !open_library(argv[1], &this_build) || !open_library(argv[2], &base_build)) {
        std::fprintf(stderr, "usage: %s THIS_LIB BASE_LIB [benchmark flags]\n", argv[0]);
        return 1;
    }
    alloc_count_locate_libraries();
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    /* A device host keeps its list nodes where it made them (from a cache);
     * the stand-in moves them on every change only to catch stale readers. */
    nyx_host_set_list_relocation(NYX_FALSE);

    orvid_bench::register_forward_floors();
    orvid_bench::register_forward_benchmarks(this_build, "", "_this",
                                             {"fwd_down_base", "floor_fwd", "floor_host_send"});
    orvid_bench::register_forward_benchmarks(base_build, "", "_base",
                                             {"floor_fwd", "floor_host_send"});

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
