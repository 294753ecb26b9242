/* StreamChurn; see stream_churn.h. */
#include "stream_churn.h"

#include "nyx_host_actions.h"

namespace stress {

StreamChurn::StreamChurn(nyx_port *sink, std::vector<nyx_port *> sources, uint32_t identity)
{
    // The sink port must be entry 0: reserve() walks forwards from it and release() computes its
    // indices around it.
    ports_.push_back({sink, {identity, 0}});
    for (nyx_port *source : sources)
        ports_.push_back({source, {identity, 0}});
}

size_t StreamChurn::reserve()
{
    size_t refused = 0;
    // By reference, because the port is handed the address of the record inside ports_, not of a
    // loop copy.
    for (Held &held : ports_)
        refused += nyx_host_reserve_stream(held.port, nullptr, &held.info) ? 0 : 1;
    return refused;
}

size_t StreamChurn::release(bool sink_first)
{
    size_t refused = 0;
    const size_t count = ports_.size();
    // With four ports the indices run 0, 3, 2, 1 when the sink goes first, otherwise 3, 2, 1, 0.
    for (size_t i = 0; i < count; i++) {
        /* Sources last to first after the sink, or all sources and the sink last. */
        const Held &held = sink_first ? ports_[i == 0 ? 0 : count - i] : ports_[count - 1 - i];
        refused += nyx_host_release_stream(held.port, held.info.identity) ? 0 : 1;
    }
    return refused;
}

size_t StreamChurn::run(const Rounds &rounds)
{
    size_t refused = 0;
    for (size_t round = 0; round < rounds.count; round++) {
        // Tested only between rounds, so a round once begun also gets its release.
        if (rounds.stop != nullptr && rounds.stop->load())
            break;
        refused += reserve();
        if (rounds.while_held)
            rounds.while_held();
        refused += release(round % 2 == 0);
        // Counted before after_each, so a callback reading rounds_done() finds its own round
        // included.
        rounds_done_++;
        if (rounds.after_each)
            rounds.after_each();
    }
    return refused;
}

} // namespace stress
