/* What the host's nyx_list_traverse does where the host chooses: what it
 * answers for an empty list, whether it goes on past a callback that answers
 * 0, and which answers then decide its own. The library learns them from the
 * host once per base_module_init, by traversing a private two-element list,
 * and its walks of its own link tables answer as the host's traverse would
 * have over the slot's list with base_port_fwd_event_to_peer. Until a module
 * is made, the choices are those of a host that answers TRUE for an empty
 * list and stops at the first 0 with 0. */
#pragma once

#include <stdint.h>

#include "common/atomics.h"

namespace orvid {

/* The choices in one word, read once per walk. */
enum TraverseChoice : uint32_t {
    kEmptySucceeds = 1u << 0,
    kStopsAtZero = 1u << 1,
    /* Which 0 answers make the traverse answer 0: */
    kFailsOnAnyZero = 0u << 2,
    kFailsOnLastZero = 1u << 2,
    kFailsOnFirstZero = 2u << 2,
    kFailsOnlyWhenAllZero = 3u << 2,
    kFailRuleMask = 3u << 2,
};

/* Written by learn_host_traverse, read by every walk: atomically, like a C
 * record's field. */
extern uint32_t g_traverse_choices;

/* The choices of most hosts, and those assumed until a module is made. */
constexpr uint32_t kStopAtFirstZero = kEmptySucceeds | kStopsAtZero | kFailsOnAnyZero;

/* Relaxed: the choices are the host's, the same for every module. */
inline uint32_t traverse_choices() { return load_field(&g_traverse_choices, Order::relaxed); }

/* Learns the host's choices; false, learning nothing, when the host could
 * not make the list's nodes. */
bool learn_host_traverse();

/* The answers a traverse has had so far, to tell what it answers. */
class TraverseAnswers {
public:
    explicit TraverseAnswers(uint32_t choices) : choices_(choices) {}

    /* Notes count callbacks, the first ones, that answered non-zero. */
    void note_non_zero(uint32_t count) { visited_ += count; }

    /* Notes one callback's answer; false when the traverse stops here. */
    bool note(int32_t answer)
    {
        const bool zero = answer == 0;
        if (visited_ == 0)
            first_zero_ = zero;
        visited_++;
        zeros_ += zero ? 1 : 0;
        last_zero_ = zero;
        return !(zero && (choices_ & kStopsAtZero) != 0);
    }

    /* What the host's traverse would answer, as success or failure. */
    bool succeeded() const
    {
        if (visited_ == 0)
            return (choices_ & kEmptySucceeds) != 0;
        if (zeros_ == 0)
            return true;
        switch (choices_ & kFailRuleMask) {
        case kFailsOnLastZero: return !last_zero_;
        case kFailsOnFirstZero: return !first_zero_;
        case kFailsOnlyWhenAllZero: return zeros_ != visited_;
        default: return false;
        }
    }

private:
    uint32_t choices_;
    uint32_t visited_ = 0;
    uint32_t zeros_ = 0;
    bool first_zero_ = false;
    bool last_zero_ = false;
};

} // namespace orvid
