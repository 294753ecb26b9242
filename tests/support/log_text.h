/* The texts a test expects in the log, made from the library's table of log
 * lines, so that a test names the line it expects instead of its number.
 * Formatting goes through the row's own format literal: the compiler checks
 * a test's arguments as it checks the library's. */
#pragma once

#include <string>

#include "common/log_lines.h"

namespace log_lines = orvid::log_lines;

/* The whole line as the library writes it with these arguments. */
template <typename Line, typename... Args> std::string log_text(const Line &line, Args... args)
{
    char text[512];
    line.print(text, sizeof(text), args...);
    return text;
}

/* "[ERR] function:number, " (or "[INFO] ..."): what every text of the line
 * begins with, whatever its arguments. */
inline std::string log_prefix(const orvid::LogLine &line)
{
    char text[128];
    std::snprintf(text, sizeof(text),
                  line.level == orvid::LogLevel::ERR ? ORVID_LOG_PREFIX_ERR : ORVID_LOG_PREFIX_INFO,
                  line.function, line.number);
    return text;
}
