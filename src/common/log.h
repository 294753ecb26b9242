/* The one way the library writes a diagnostic: one __android_log_print call
 * at error priority under the tag "orvid-pp", whose format begins with
 * "[ERR] %s:%d, " or "[INFO] %s:%d, " followed by the writing function's name
 * and a fixed line number (the numbers integrators grep device logs for).
 * The lines themselves are the table in common/log_lines.h. */
#pragma once

extern "C" int __android_log_print(int priority, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

namespace orvid {
constexpr int kLogPriority = 6; /* error, for "[INFO]" lines too */
constexpr const char *kLogTag = "orvid-pp";
} // namespace orvid
