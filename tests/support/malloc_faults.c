/* The malloc wrapper behind malloc_faults.h. It forwards to the real malloc,
 * which under a sanitizer is the sanitizer's own, so it works in every build. */
#include "malloc_faults.h"

#include <stdatomic.h>
#include <stddef.h>

void *__real_malloc(size_t size);
void *__wrap_malloc(size_t size);

static atomic_int countdown;

void malloc_faults_fail_nth(int k) { atomic_store(&countdown, k); }

void *__wrap_malloc(size_t size)
{
    int left = atomic_load(&countdown);
    while (left > 0) {
        if (atomic_compare_exchange_weak(&countdown, &left, left - 1))
            return left == 1 ? NULL : __real_malloc(size);
    }
    return __real_malloc(size);
}
