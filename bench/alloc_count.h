/* Counting heap allocations per calling library, for the benchmarks'
 * allocation counters. The benchmark executable defines malloc, calloc and
 * realloc itself (alloc_count.c), which every loaded library then calls; each
 * call made while the calling thread's window is open is tallied by the
 * library its return address lies in, then passed to glibc. */
#ifndef ORVID_BENCH_ALLOC_COUNT_H
#define ORVID_BENCH_ALLOC_COUNT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct alloc_tally {
    uint64_t library; /* from liborvid_ppbase_module.so, or the floor modules' library */
    uint64_t host;    /* called from libnyxhost.so (list nodes past its cache) */
    uint64_t other;   /* anything else: the benchmark's own code, libstdc++ */
} alloc_tally;

/* Finds the code ranges of the two libraries; call again after a dlopen. */
void alloc_count_locate_libraries(void);

/* Opens the calling thread's window with a zero tally. */
void alloc_count_begin(void);
/* Closes it and returns what it counted. */
alloc_tally alloc_count_end(void);

#ifdef __cplusplus
}
#endif

#endif
