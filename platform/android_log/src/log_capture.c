/* Captured log entries: a mutex-guarded growable array, kept between
 * android_log_capture_begin and android_log_capture_end and readable after. */
/* strnlen is POSIX, outside plain C11. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "android_log_capture.h"
#include "log_capture_store.h"

/* Offered entries are copied in only while g_capturing is set, and readers get copies by index.
   g_lock guards the other four statics. Ending a capture leaves its entries in place until the
   next begin. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static android_log_entry *g_entries;
static size_t g_count;
static size_t g_capacity;
static int g_capturing;

/* Keeps at most size - 1 bytes: a 64-byte tag holds 63 plus the terminator. A size of 0 would
   wrap. */
static void copy_clipped(char *dst, size_t size, const char *src) {
    size_t len = strnlen(src, size - 1);
    memcpy(dst, src, len);
    dst[len] = '\0';
}

/* Caller holds g_lock. */
static int make_room(void) {
    if (g_count < g_capacity) {
        return 1;
    }
    size_t capacity = g_capacity != 0 ? g_capacity * 2 : 64;
    /* Held in a local because a failed realloc leaves the old block valid, and g_entries must
       still point to it. */
    android_log_entry *grown = realloc(g_entries, capacity * sizeof(*grown));
    if (grown == NULL) {
        return 0;
    }
    g_entries = grown;
    g_capacity = capacity;
    return 1;
}

void log_capture_offer(int priority, const char *tag, const char *text) {
    pthread_mutex_lock(&g_lock);
    /* Tests the flag first, so nothing is allocated while capture is off. If growth fails, the
       entry is dropped. */
    if (g_capturing && make_room()) {
        android_log_entry *entry = &g_entries[g_count++];
        entry->priority = priority;
        copy_clipped(entry->tag, sizeof(entry->tag), tag);
        copy_clipped(entry->text, sizeof(entry->text), text);
    }
    pthread_mutex_unlock(&g_lock);
}

ANDROID_LOG_API void android_log_capture_begin(void) {
    pthread_mutex_lock(&g_lock);
    /* Keeps the array and g_capacity for reuse. */
    g_count = 0;
    g_capturing = 1;
    pthread_mutex_unlock(&g_lock);
}

ANDROID_LOG_API void android_log_capture_end(void) {
    pthread_mutex_lock(&g_lock);
    g_capturing = 0;
    pthread_mutex_unlock(&g_lock);
}

ANDROID_LOG_API size_t android_log_capture_count(void) {
    pthread_mutex_lock(&g_lock);
    size_t count = g_count;
    pthread_mutex_unlock(&g_lock);
    return count;
}

ANDROID_LOG_API int android_log_capture_get(size_t i, android_log_entry *out) {
    pthread_mutex_lock(&g_lock);
    int found = out != NULL && i < g_count;
    /* Copied under the lock, since a concurrent offer may move the array. */
    if (found) {
        *out = g_entries[i];
    }
    pthread_mutex_unlock(&g_lock);
    return found;
}
