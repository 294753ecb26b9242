/* The consumers' choices for each buffer, made from the seed and the buffer's
 * and consumer's numbers alone, so that one seed gives the same choices
 * whichever thread asks and in whatever order. */
#pragma once

#include <cstdint>

namespace ppdemo {

struct ConsumerChoice {
    bool deferred; /* acknowledge later by event 39 instead of in place */
    bool dirty;    /* report the buffer dirty */
};

/* splitmix64's finaliser: a well-spread 64-bit hash. */
inline uint64_t mix64(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

/* A number in [0, 1) for one (seed, frame, buffer, consumer, purpose). */
inline double unit_draw(uint64_t seed, int32_t frame_id, int32_t buf_idx, int32_t consumer,
                        uint64_t purpose)
{
    uint64_t h = mix64(seed ^ purpose);
    h = mix64(h ^ static_cast<uint32_t>(frame_id));
    h = mix64(h ^ (static_cast<uint64_t>(static_cast<uint32_t>(buf_idx)) << 32 |
                   static_cast<uint32_t>(consumer)));
    return static_cast<double>(h >> 11) * 0x1.0p-53;
}

inline ConsumerChoice choose(uint64_t seed, int32_t frame_id, int32_t buf_idx, int32_t consumer,
                             double deferred_ratio, double dirty_ratio)
{
    return {unit_draw(seed, frame_id, buf_idx, consumer, 1) < deferred_ratio,
            unit_draw(seed, frame_id, buf_idx, consumer, 2) < dirty_ratio};
}

} // namespace ppdemo
