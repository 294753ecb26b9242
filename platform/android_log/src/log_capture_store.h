/* The capture store behind android_log_capture.h, fed by the print path. */
#ifndef ANDROID_LOG_CAPTURE_STORE_H
#define ANDROID_LOG_CAPTURE_STORE_H

/* Only the stand-in's declared API leaves the library. */
#define ANDROID_LOG_API __attribute__((visibility("default")))

/* Keeps (priority, tag, text) when capturing; tag and text are clipped to the
 * entry's sizes. */
void log_capture_offer(int priority, const char *tag, const char *text);

#endif
