/* Our minimal stand-in for the 32-bit Android platform's <pthread.h>, for
 * syntax-only layout checks: a one-word mutex and the calls on it. */
#ifndef ORVID_ANDROID_ABI_PTHREAD_H
#define ORVID_ANDROID_ABI_PTHREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int32_t word;
} pthread_mutex_t;

typedef long pthread_mutexattr_t;

#define PTHREAD_MUTEX_INITIALIZER                                                                  \
    {                                                                                              \
        0                                                                                          \
    }

int pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr);
int pthread_mutex_destroy(pthread_mutex_t *mutex);
int pthread_mutex_lock(pthread_mutex_t *mutex);
int pthread_mutex_trylock(pthread_mutex_t *mutex);
int pthread_mutex_unlock(pthread_mutex_t *mutex);

#ifdef __cplusplus
}
#endif

#endif
