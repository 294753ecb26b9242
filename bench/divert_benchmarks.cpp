/* Divert round trips: a diverted buffer at the sink port, fanned out to the
 * peers of the K linked source ports, until the buffer is complete upstream.
 * In place: every peer acknowledges during the send and the caller reads
 * acked_in_place = 1. Later: every peer remembers the buffer, the loop sends
 * the K acknowledgements back through the source ports, and exactly one
 * acknowledgement must reach the upstream peer. */
#include <benchmark/benchmark.h>

#include "bench_module.h"
#include "benchmarks.h"
#include "counted_region.h"
#include "events.h"
#include "run_length.h"

namespace orvid_bench {
namespace {

void divert_in_place(benchmark::State &state, const LibraryApi &api, int k,
                     const std::string &label)
{
    state.SetLabel(label);
    const Fanout rig(api, k);
    if (!rig.ok())
        state.SkipWithError("module setup failed");
    peer_board().reply = DivertReply::in_place;
    nyx_buf_divert divert{};
    nyx_event event = divert_event(kStream, &divert);
    nyx_port *sink = rig.sink();
    CountedRegion counted;
    for (auto _ : state) {
        divert.frame_id++;
        if (!deliver(sink, &event) || divert.acked_in_place != 1) {
            state.SkipWithError("not acknowledged in place");
            break;
        }
    }
    counted.finish(state);
}

void divert_later(benchmark::State &state, const LibraryApi &api, int k, const std::string &label)
{
    state.SetLabel(label);
    const Fanout rig(api, k);
    if (!rig.ok())
        state.SkipWithError("module setup failed");
    PeerBoard &board = peer_board();
    board.reply = DivertReply::later;
    nyx_buf_divert divert{};
    nyx_event event = divert_event(kStream, &divert);
    nyx_port *sink = rig.sink();
    CountedRegion counted;
    for (auto _ : state) {
        const uint64_t acks_before = board.acks;
        board.owed_count = 0;
        divert.frame_id++;
        bool sent = deliver(sink, &event) && board.owed_count == k;
        for (int i = 0; i < board.owed_count; i++)
            sent = send_owed_ack(board.owed[i]) && sent;
        if (!sent || board.acks != acks_before + 1) {
            state.SkipWithError("not exactly one acknowledgement upstream");
            break;
        }
    }
    counted.finish(state);
}

/* The label that reads a library benchmark against its floors. */
std::string floors_label(const std::string &prefix, const std::string &name, int k)
{
    return prefix.empty()
               ? vs_label({"floor_" + name, kFairFloorPrefix + name, kLeanFloorPrefix + name}, k)
               : "";
}

} // namespace

void register_divert_benchmarks(const LibraryApi &api, const std::string &prefix)
{
    for (int k : {1, 2, 4, 8}) {
        const std::string suffix = "/K:" + std::to_string(k);
        with_run_length(benchmark::RegisterBenchmark((prefix + "divert_in_place" + suffix).c_str(),
                                                     divert_in_place, api, k,
                                                     floors_label(prefix, "divert_in_place", k)));
        with_run_length(benchmark::RegisterBenchmark((prefix + "divert_later" + suffix).c_str(),
                                                     divert_later, api, k,
                                                     floors_label(prefix, "divert_later", k)));
    }
}

} // namespace orvid_bench
