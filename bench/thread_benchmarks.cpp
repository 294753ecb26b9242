/* Throughput over threads: T threads each diverting buffers (K = 1, every
 * peer acknowledging in place) through a module of its own, and T threads
 * each on its own stream of one shared module (stream t on sink port t mod 8,
 * linked to source port t mod 8). Buffers per second over all threads, read
 * against T times the one-thread figure of the same family. */
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_module.h"
#include "benchmarks.h"
#include "events.h"

namespace orvid_bench {
namespace {

constexpr uint32_t kSharedStreamBase = 0x2000;

/* Setup and teardown callbacks take no arguments but the state. */
LibraryApi g_api;
std::unique_ptr<BenchModule> g_shared;

void divert_loop(benchmark::State &state, nyx_port *sink, uint32_t identity)
{
    peer_board().reply = DivertReply::in_place;
    nyx_buf_divert divert{};
    nyx_event event = divert_event(identity, &divert);
    for (auto _ : state) {
        divert.frame_id++;
        if (!deliver(sink, &event) || divert.acked_in_place != 1) {
            state.SkipWithError("not acknowledged in place");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void threads_own_module(benchmark::State &state)
{
    state.SetLabel("scale:threads_own_module/real_time/threads:1");
    const Fanout rig(g_api, 1);
    if (!rig.ok())
        state.SkipWithError("module setup failed");
    divert_loop(state, rig.sink(), kStream);
}

int shared_pair(int thread_index) { return thread_index % BASE_MODULE_PORTS_PER_DIRECTION; }

void make_shared_module(const benchmark::State &state)
{
    g_shared = std::make_unique<BenchModule>(g_api, "shared");
    for (int t = 0; t < state.threads(); t++) {
        const int pair = shared_pair(t);
        g_shared->add_stream(pair, pair, 1, kSharedStreamBase + static_cast<uint32_t>(t));
        g_shared->join_peer(g_shared->sink(pair));
        g_shared->join_peer(g_shared->src(pair));
    }
}

void drop_shared_module(const benchmark::State &) { g_shared.reset(); }

void threads_one_module(benchmark::State &state)
{
    state.SetLabel("scale:threads_one_module/real_time/threads:1");
    if (!g_shared->ok())
        state.SkipWithError("module setup failed");
    const int t = state.thread_index();
    divert_loop(state, g_shared->sink(shared_pair(t)),
                kSharedStreamBase + static_cast<uint32_t>(t));
}

} // namespace

void register_thread_benchmarks(const LibraryApi &api, const std::vector<int> &thread_counts)
{
    g_api = api;
    for (int threads : thread_counts)
        benchmark::RegisterBenchmark("threads_own_module", threads_own_module)
            ->Threads(threads)
            ->UseRealTime();
    for (int threads : thread_counts)
        benchmark::RegisterBenchmark("threads_one_module", threads_one_module)
            ->Threads(threads)
            ->UseRealTime()
            ->Setup(make_shared_module)
            ->Teardown(drop_shared_module);
}

} // namespace orvid_bench
