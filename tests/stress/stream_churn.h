/* One stream reserved and released over and over on a sink port and its
 * source ports, as the host does it: the sink port first, then the source
 * ports; released sink first or sources first. The stream records belong to
 * the churn and stay put while the ports hold them. Each churn is used by
 * one thread; several churns may run on the same ports at once. */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base_port.h"

namespace stress {

class StreamChurn {
public:
    StreamChurn(nyx_port *sink, std::vector<nyx_port *> sources, uint32_t identity);

    /* Reserves on the sink port, then on every source port; the refusals. */
    size_t reserve();
    /* Releases every port, the sink port first or last; the refusals. */
    size_t release(bool sink_first);
    struct Rounds {
        size_t count;                            /* at most this many */
        const std::atomic<bool> *stop = nullptr; /* or until it is set */
        std::function<void()> while_held;        /* runs with everything reserved */
        std::function<void()> after_each;        /* runs with everything released */
    };
    /* Reserve and release rounds, alternating the release order; the refusals. */
    size_t run(const Rounds &rounds);

    size_t rounds_done() const { return rounds_done_; }

private:
    struct Held {
        nyx_port *port;
        nyx_stream_info info;
    };
    std::vector<Held> ports_; /* the sink port first */
    size_t rounds_done_ = 0;
};

} // namespace stress
