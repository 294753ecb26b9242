/* Android log stand-in (off the device): __android_log_print writes
 * logcat-style lines "E/orvid-pp: text" to stderr; tests capture what was
 * logged as (priority, tag, text) to assert exact lines. Thread-safe. */
#ifndef ANDROID_LOG_CAPTURE_H
#define ANDROID_LOG_CAPTURE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_LOG_CAPTURE_TAG_SIZE 64
#define ANDROID_LOG_CAPTURE_TEXT_SIZE 512

typedef struct android_log_entry {
    int priority;
    char tag[ANDROID_LOG_CAPTURE_TAG_SIZE];
    char text[ANDROID_LOG_CAPTURE_TEXT_SIZE];
} android_log_entry;

/* Declared here as on the device; the stand-in defines it. */
int __android_log_print(int priority, const char *tag, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Start keeping entries (clearing earlier ones); stop keeping them. */
void android_log_capture_begin(void);
void android_log_capture_end(void);
/* Entries kept since begin; copy entry i into *out (0 when i is out of range). */
size_t android_log_capture_count(void);
int android_log_capture_get(size_t i, android_log_entry *out);

/* Whether lines also go to stderr (on by default). */
void android_log_set_stderr(int enabled);
/* Lines printed since the process started, captured or not. */
size_t android_log_total_lines(void);

#ifdef __cplusplus
}
#endif

#endif /* ANDROID_LOG_CAPTURE_H */
