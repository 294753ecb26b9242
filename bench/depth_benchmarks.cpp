/* The cost of one acknowledgement while P records are pending at the sink
 * port. P - 1 buffers stay pending throughout; each iteration diverts one
 * more (untimed) and times the acknowledgement that completes it, the newest
 * record and so the last one a lookup from the head reaches. The timer's own
 * cost is clock_floor. */
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_module.h"
#include "benchmarks.h"
#include "events.h"
#include "instruction_window.h"
#include "run_length.h"

namespace orvid_bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point begin, Clock::time_point end)
{
    return std::chrono::duration<double>(end - begin).count();
}

void ack_depth(benchmark::State &state, const LibraryApi &api, int p)
{
    state.SetLabel("vs:ack_depth/P:1/manual_time");
    const Fanout rig(api, 1);
    if (!rig.ok())
        state.SkipWithError("module setup failed");
    PeerBoard &board = peer_board();
    board.reply = DivertReply::later;
    nyx_buf_divert divert{};
    nyx_event event = divert_event(kStream, &divert);
    nyx_port *sink = rig.sink();
    for (int frame = 1; frame < p; frame++) {
        divert.frame_id = frame;
        deliver(sink, &event);
    }
    for (auto _ : state) {
        board.owed_count = 0;
        divert.frame_id++;
        deliver(sink, &event);
        const uint64_t acks_before = board.acks;
        const Clock::time_point begin = Clock::now();
        instruction_window_open();
        const nyx_boolean counted = board.owed_count == 1 && send_owed_ack(board.owed[0]);
        instruction_window_close();
        const Clock::time_point end = Clock::now();
        state.SetIterationTime(seconds_between(begin, end));
        if (!counted || board.acks != acks_before + 1) {
            state.SkipWithError("acknowledgement not counted");
            break;
        }
    }
    /* Completes the buffers kept pending, so that releasing logs none. */
    for (int frame = 1; frame < p; frame++)
        send_owed_ack({rig.src(0), kStream, frame, 0});
}

void clock_floor(benchmark::State &state)
{
    for (auto _ : state) {
        const Clock::time_point begin = Clock::now();
        const Clock::time_point end = Clock::now();
        state.SetIterationTime(seconds_between(begin, end));
    }
}

} // namespace

void register_depth_benchmarks(const LibraryApi &api)
{
    for (int p : {1, 4, 16, 64}) {
        const std::string name = "ack_depth/P:" + std::to_string(p);
        with_run_length(benchmark::RegisterBenchmark(name.c_str(), ack_depth, api, p))
            ->UseManualTime();
    }
    with_run_length(benchmark::RegisterBenchmark("clock_floor", clock_floor))->UseManualTime();
}

} // namespace orvid_bench
