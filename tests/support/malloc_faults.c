/* The allocation wrappers behind malloc_faults.h. They forward to the real
 * allocator, which under a sanitizer is the sanitizer's own, so they work in
 * every build. calloc is wrapped too: an optimising compiler turns a malloc
 * followed by zero-filling into one calloc. */
#include "malloc_faults.h"

#include <stdatomic.h>
#include <stddef.h>

void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);

static atomic_int countdown;

void malloc_faults_fail_nth(int k) { atomic_store(&countdown, k); }

/* Counts one allocation off; true when it is the one to fail. */
static int this_one_fails(void)
{
    int left = atomic_load(&countdown);
    while (left > 0) {
        if (atomic_compare_exchange_weak(&countdown, &left, left - 1))
            return left == 1;
    }
    return 0;
}

void *__wrap_malloc(size_t size) { return this_one_fails() ? NULL : __real_malloc(size); }

void *__wrap_calloc(size_t count, size_t size)
{
    return this_one_fails() ? NULL : __real_calloc(count, size);
}
