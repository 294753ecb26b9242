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
void *__real_realloc(void *block, size_t size);
void __real_free(void *block);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void *__wrap_realloc(void *block, size_t size);
void __wrap_free(void *block);

static atomic_int fail_countdown;
static atomic_int run_countdown;
static void (*_Atomic run_fn)(void *);
static void *_Atomic run_arg;
static atomic_long calls;
static atomic_long live;

void malloc_faults_fail_nth(int k) { atomic_store(&fail_countdown, k > 0 ? k : 0); }

void malloc_faults_run_at_nth(int k, void (*fn)(void *), void *arg)
{
    atomic_store(&run_countdown, 0);
    atomic_store(&run_fn, fn);
    atomic_store(&run_arg, arg);
    atomic_store(&run_countdown, fn != NULL && k > 0 ? k : 0);
}

long malloc_faults_calls(void) { return atomic_load(&calls); }

long malloc_faults_live(void) { return atomic_load(&live); }

/* Takes one step off a countdown; true for the call that brings it from 1
 * to 0 (concurrent callers each take one step). */
static int countdown_ends(atomic_int *countdown)
{
    int left = atomic_load(countdown);
    while (left > 0) {
        if (atomic_compare_exchange_weak(countdown, &left, left - 1))
            return left == 1;
    }
    return 0;
}

/* Counts one allocation: runs the armed function if this is its call, and
 * answers true when this is the one to fail. */
static int this_one_fails(void)
{
    atomic_fetch_add(&calls, 1);
    if (countdown_ends(&run_countdown))
        atomic_load (&run_fn)(atomic_load(&run_arg));
    return countdown_ends(&fail_countdown);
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

/* realloc(NULL, n) makes a block; realloc(block, 0) gives it back; any other
 * call replaces one block by another, or fails and keeps it. */
void *__wrap_realloc(void *block, size_t size)
{
    if (block == NULL)
        return __wrap_malloc(size);
    if (size == 0) {
        __wrap_free(block);
        return NULL;
    }
    return this_one_fails() ? NULL : __real_realloc(block, size);
}
