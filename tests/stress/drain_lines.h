/* Reading the lines the drain writes when a sink port's last stream goes:
 * one INFO line per pending acknowledgement it drops, naming the buffer. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stress {

struct DrainedBuffer {
    uint32_t identity;
    int32_t frame_id;
    int32_t buf_idx;
};

/* The buffers named by the drain lines among the captured texts, in order. */
std::vector<DrainedBuffer> drained_buffers(const std::vector<std::string> &lines);

/* The lines that begin with none of the allowed prefixes. */
std::vector<std::string> lines_except(const std::vector<std::string> &lines,
                                      const std::vector<std::string> &allowed_prefixes);

} // namespace stress
