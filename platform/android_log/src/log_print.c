/* __android_log_print off the device: formats the text, prints it to stderr
 * as a logcat line "<L>/<tag>: <text>" and offers it to the capture store. */
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

#include "android_log_capture.h"
#include "log_capture_store.h"

/* The device drops what does not fit one log record; so do we. */
#define LOG_LINE_MAX 4096

static atomic_int g_to_stderr = 1;
static atomic_size_t g_total_lines;

static char priority_letter(int priority) {
    static const char letters[] = "VDIWEF"; /* priorities 2 (verbose) to 7 (fatal) */
    return priority >= 2 && priority <= 7 ? letters[priority - 2] : '?';
}

/* Logcat shows one line per entry: one trailing newline of the text is dropped. */
static void print_line(int priority, const char *tag, const char *text) {
    size_t len = strlen(text);
    if (len != 0 && text[len - 1] == '\n') {
        --len;
    }
    fprintf(stderr, "%c/%s: %.*s\n", priority_letter(priority), tag, (int)len, text);
}

ANDROID_LOG_API int __android_log_print(int priority, const char *tag, const char *fmt, ...) {
    char text[LOG_LINE_MAX];
    text[0] = '\0';
    int formatted = 0;
    if (fmt != NULL) {
        va_list args;
        va_start(args, fmt);
        formatted = vsnprintf(text, sizeof(text), fmt, args);
        va_end(args);
    }
    if (formatted < 0) {
        return formatted;
    }
    const char *shown_tag = tag != NULL ? tag : "";
    atomic_fetch_add(&g_total_lines, 1);
    if (atomic_load(&g_to_stderr)) {
        print_line(priority, shown_tag, text);
    }
    log_capture_offer(priority, shown_tag, text);
    return formatted;
}

ANDROID_LOG_API void android_log_set_stderr(int enabled) {
    atomic_store(&g_to_stderr, enabled != 0);
}

ANDROID_LOG_API size_t android_log_total_lines(void) {
    return atomic_load(&g_total_lines);
}
