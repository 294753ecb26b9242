/* Forwarding: one ordinary event at a module port, sent on to the peers of
 * the linked ports. Downstream at the sink port fans out to the K linked
 * source ports' peers; upstream at a source port goes to the sink port's. */
#include <benchmark/benchmark.h>

#include "bench_module.h"
#include "benchmarks.h"
#include "counted_region.h"
#include "events.h"
#include "run_length.h"

namespace orvid_bench {
namespace {

/* Delivers event at port once per iteration; every delivery must reach
 * fan_out peers. */
void run_forwarding(benchmark::State &state, const Fanout &rig, nyx_port *port, nyx_event event,
                    int fan_out)
{
    if (!rig.ok())
        state.SkipWithError("module setup failed");
    PeerBoard &board = peer_board();
    const uint64_t seen = board.events;
    CountedRegion counted;
    for (auto _ : state) {
        if (!deliver(port, &event)) {
            state.SkipWithError("forwarding failed");
            break;
        }
    }
    counted.finish(state);
    if (board.events - seen != static_cast<uint64_t>(state.iterations()) * fan_out)
        state.SkipWithError("a peer missed an event");
}

void forward_downstream(benchmark::State &state, const LibraryApi &api, int k,
                        const std::string &label)
{
    state.SetLabel(label);
    const Fanout rig(api, k);
    run_forwarding(state, rig, rig.sink(), ordinary_event(kStream, NYX_EVENT_DOWNSTREAM), k);
}

void forward_upstream(benchmark::State &state, const LibraryApi &api, const std::string &label)
{
    state.SetLabel(label);
    const Fanout rig(api, 1);
    run_forwarding(state, rig, rig.src(0), ordinary_event(kStream, NYX_EVENT_UPSTREAM), 1);
}

} // namespace

std::string vs_label(const std::vector<std::string> &refs, int k)
{
    std::string label = "vs:";
    for (size_t i = 0; i < refs.size(); i++)
        label += (i != 0 ? "," : "") + refs[i] + "/K:" + std::to_string(k);
    return label;
}

void register_forward_benchmarks(const LibraryApi &api, const std::string &prefix,
                                 const std::string &suffix, const std::vector<std::string> &refs)
{
    for (int k : {1, 2, 4}) {
        const std::string name = prefix + "fwd_down" + suffix + "/K:" + std::to_string(k);
        const std::string label = refs.empty() ? "" : vs_label(refs, k);
        with_run_length(
            benchmark::RegisterBenchmark(name.c_str(), forward_downstream, api, k, label));
    }
    if (!suffix.empty())
        return;
    const std::string up_label = refs.empty() ? ""
                                              : vs_label({"floor_fwd", "floor_host_send"}, 1) +
                                                    ",fair_floor_fwd_up" + ",lean_floor_fwd_up";
    with_run_length(
        benchmark::RegisterBenchmark((prefix + "fwd_up").c_str(), forward_upstream, api, up_label));
}

} // namespace orvid_bench
