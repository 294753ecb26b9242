/* Parsing the drain's lines; see drain_lines.h. */
#include "drain_lines.h"

#include <cstdio>

#include "support/log_text.h"

namespace stress {

namespace {

bool starts_with(const std::string &text, const std::string &prefix)
{
    // compare() clips the range to the text's length, so a line shorter than the prefix is simply
    // unequal; an empty prefix matches every line.
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::vector<DrainedBuffer> drained_buffers(const std::vector<std::string> &lines)
{
    const orvid::LogLine &drain_line = log_lines::kUnreservePendingAckDropped;
    const std::string prefix = log_prefix(drain_line);
    std::vector<DrainedBuffer> drained;
    for (const std::string &line : lines) {
        if (!starts_with(line, prefix))
            continue;
        DrainedBuffer buffer{};
        int left = 0;
        // The log line's own format doubles as the scan pattern, so its conversions must stay
        // four, in this order, and fit these pointer types. The fourth value is read only to be
        // counted: a line that breaks off earlier yields less than 4 and is skipped silently.
        if (std::sscanf(line.c_str() + prefix.size(), drain_line.format, &buffer.identity,
                        &buffer.frame_id, &buffer.buf_idx, &left) == 4)
            drained.push_back(buffer);
    }
    return drained;
}

std::vector<std::string> lines_except(const std::vector<std::string> &lines,
                                      const std::vector<std::string> &allowed_prefixes)
{
    std::vector<std::string> others;
    for (const std::string &line : lines) {
        // With no prefixes given this stays false and every line is kept.
        bool allowed = false;
        for (const std::string &prefix : allowed_prefixes)
            allowed = allowed || starts_with(line, prefix);
        if (!allowed)
            others.push_back(line);
    }
    return others;
}

} // namespace stress
