/* The allocation wrappers behind malloc_faults.h. They forward to the real
 * allocator, which under a sanitizer is the sanitizer's own, so they work in
 * every build. calloc is wrapped too: an optimising compiler turns a malloc
 * followed by zero-filling into one calloc. free is wrapped only to count
 * what the library gives back. */
#include "malloc_faults.h"

#include <stdatomic.h>
#include <stddef.h>

void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void __real_free(void *block);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void __wrap_free(void *block);

static atomic_int countdown;
static atomic_long calls;
static atomic_long live;

void malloc_faults_fail_nth(int k) { atomic_store(&countdown, k); }

long malloc_faults_calls(void) { return atomic_load(&calls); }

long malloc_faults_live(void) { return atomic_load(&live); }

/* Counts one allocation off; true when it is the one to fail. */
static int this_one_fails(void)
{
    atomic_fetch_add(&calls, 1);
    int left = atomic_load(&countdown);
    while (left > 0) {
        if (atomic_compare_exchange_weak(&countdown, &left, left - 1))
            return left == 1;
    }
    return 0;
}

static void *counted(void *block)
{
    if (block != NULL)
        atomic_fetch_add(&live, 1);
    return block;
}

void *__wrap_malloc(size_t size) { return this_one_fails() ? NULL : counted(__real_malloc(size)); }

void *__wrap_calloc(size_t count, size_t size)
{
    return this_one_fails() ? NULL : counted(__real_calloc(count, size));
}

void __wrap_free(void *block)
{
    if (block != NULL)
        atomic_fetch_sub(&live, 1);
    __real_free(block);
}
