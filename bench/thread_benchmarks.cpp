/* Throughput over threads: T threads each diverting buffers (K = 1, every
 * peer acknowledging in place) through a module of its own, and T threads
 * each on its own stream of one shared module (stream t on sink port t mod 8,
 * linked to source port t mod 8), the latter also on the fair floor module.
 * Each thread diverts under a buffer index of its own, so that threads
 * sharing a sink port never share a pending record's key. Buffers per second
 * over all threads, read against T times the one-thread figure of the same
 * family. */
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_module.h"
#include "benchmarks.h"
#include "events.h"

namespace orvid_bench {
namespace {

constexpr uint32_t kSharedStreamBase = 0x2000;

/* Setup and teardown callbacks take no arguments but the state, so each
 * family keeps its library and its shared module here. */
enum Family { kLibrary, kFairFloor, kFamilies };
LibraryApi g_api[kFamilies];
std::unique_ptr<BenchModule> g_shared[kFamilies];

void divert_loop(benchmark::State &state, nyx_port *sink, uint32_t identity)
{
    peer_board().reply = DivertReply::in_place;
    nyx_buf_divert divert{};
    divert.buf_idx = state.thread_index();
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
    const Fanout rig(g_api[kLibrary], 1);
    if (!rig.ok())
        state.SkipWithError("module setup failed");
    divert_loop(state, rig.sink(), kStream);
}

int shared_pair(int thread_index) { return thread_index % BASE_MODULE_PORTS_PER_DIRECTION; }

template <Family family> void make_shared_module(const benchmark::State &state)
{
    g_shared[family] = std::make_unique<BenchModule>(g_api[family], "shared");
    for (int t = 0; t < state.threads(); t++) {
        const int pair = shared_pair(t);
        g_shared[family]->add_stream(pair, pair, 1, kSharedStreamBase + static_cast<uint32_t>(t));
        g_shared[family]->join_peer(g_shared[family]->sink(pair));
        g_shared[family]->join_peer(g_shared[family]->src(pair));
    }
}

template <Family family> void drop_shared_module(const benchmark::State &)
{
    g_shared[family].reset();
}

template <Family family> void threads_one_module(benchmark::State &state)
{
    state.SetLabel(family == kLibrary ? "scale:threads_one_module/real_time/threads:1"
                                      : "scale:fair_floor_threads_one_module/real_time/threads:1");
    if (!g_shared[family]->ok())
        state.SkipWithError("module setup failed");
    const int t = state.thread_index();
    divert_loop(state, g_shared[family]->sink(shared_pair(t)),
                kSharedStreamBase + static_cast<uint32_t>(t));
}

template <Family family> void register_one_module(const char *name, const std::vector<int> &counts)
{
    for (int threads : counts)
        benchmark::RegisterBenchmark(name, threads_one_module<family>)
            ->Threads(threads)
            ->UseRealTime()
            ->Setup(make_shared_module<family>)
            ->Teardown(drop_shared_module<family>);
}

} // namespace

void register_thread_benchmarks(const LibraryApi &api, const LibraryApi &fair_api,
                                const std::vector<int> &thread_counts)
{
    g_api[kLibrary] = api;
    g_api[kFairFloor] = fair_api;
    for (int threads : thread_counts)
        benchmark::RegisterBenchmark("threads_own_module", threads_own_module)
            ->Threads(threads)
            ->UseRealTime();
    register_one_module<kLibrary>("threads_one_module", thread_counts);
    register_one_module<kFairFloor>("fair_floor_threads_one_module", thread_counts);
}

} // namespace orvid_bench
