/* One camera module as the device runs it: S streams, each on a sink port
 * of its own linked to one source port (K = 1), each delivered by a thread
 * of its own that diverts its buffers with at most kInFlight of them
 * unacknowledged; the downstream peers answer later and hand what they owe
 * through one lock-free ring to W worker threads, which send the
 * acknowledgements back into the module, and the module sends each buffer's
 * acknowledgement upstream. Every thread waits by spinning, so what sleeps is
 * the module's pending_lock alone.
 *
 * camera_module/S:s/W:w times rounds of kRoundBuffers buffers on every
 * stream, from the start until every acknowledgement came back, and reports
 * the round's time over kRoundBuffers as ns_per_buffer (a stream's thread's
 * cost per buffer); the round times are read against
 * camera_module/S:1/W:0: one stream whose thread acknowledges its buffers
 * itself, the same work with nothing shared between threads. */
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench_module.h"
#include "benchmarks.h"
#include "common/spinning_lock.h"
#include "events.h"
#include "handoff_ring.h"

namespace orvid_bench {
namespace {

constexpr uint64_t kInFlight = 8;
constexpr uint64_t kRoundBuffers = 2000;
constexpr uint32_t kCameraStreamBase = 0x3000;
constexpr int kMostStreams = 4;

/* What the threads of one benchmark share. */
struct Camera {
    HandoffRing<OwedAck, 64> ring;
    std::atomic<uint64_t> round{0};   /* raised by the timing thread to start one */
    std::atomic<int> streams_done{0}; /* stream threads done with the round */
    std::atomic<uint64_t> acknowledged[kMostStreams] = {}; /* per stream, sent back in */
    std::atomic<uint64_t> upstream{0}; /* acknowledgements that reached upstream */
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
};

/* The running benchmark's camera, which the downstream peers reach; one
 * benchmark runs at a time. */
Camera *g_camera;

nyx_boolean handing_peer_event(nyx_port *port, nyx_event *event)
{
    if (event->type != NYX_EVENT_TYPE_MODULE ||
        event->module_event_type != NYX_MODULE_EVENT_BUF_DIVERT)
        return NYX_TRUE;
    const auto *divert = static_cast<const nyx_buf_divert *>(event->module_event_data);
    while (!g_camera->ring.push({port->peer, event->identity, divert->frame_id, divert->buf_idx}))
        orvid::cpu_relax();
    return NYX_TRUE;
}

/* Sends one owed acknowledgement back in, if the ring holds one. */
bool answer_one(Camera *camera)
{
    OwedAck owed{};
    if (!camera->ring.pop(&owed))
        return false;
    if (!send_owed_ack(owed))
        camera->failed.store(true);
    camera->acknowledged[owed.identity - kCameraStreamBase].fetch_add(1, std::memory_order_release);
    return true;
}

void work(Camera *camera)
{
    while (!camera->stop.load(std::memory_order_acquire)) {
        if (!answer_one(camera))
            orvid::cpu_relax();
    }
    /* The upstream peer counts on the thread that sends to it: this one. */
    camera->upstream.fetch_add(peer_board().acks);
}

/* Waits until stream's buffers up to count are acknowledged, answering them
 * itself when no worker does. */
void wait_acknowledged(Camera *camera, int stream, uint64_t count, bool answers)
{
    while (camera->acknowledged[stream].load(std::memory_order_acquire) < count) {
        if (!answers || !answer_one(camera))
            orvid::cpu_relax();
    }
}

/* One stream's thread: a round of kRoundBuffers diverts each time the round
 * number goes up, until stop. */
void deliver_stream(Camera *camera, nyx_port *sink, int stream, bool answers)
{
    nyx_buf_divert divert{};
    nyx_event event = divert_event(kCameraStreamBase + static_cast<uint32_t>(stream), &divert);
    uint64_t diverted = 0;
    uint64_t rounds_seen = 0;
    for (;;) {
        while (camera->round.load(std::memory_order_acquire) == rounds_seen) {
            if (camera->stop.load(std::memory_order_acquire)) {
                camera->upstream.fetch_add(peer_board().acks);
                return;
            }
            orvid::cpu_relax();
        }
        rounds_seen++;
        for (uint64_t i = 0; i < kRoundBuffers; i++) {
            if (diverted >= kInFlight)
                wait_acknowledged(camera, stream, diverted - kInFlight + 1, answers);
            divert.frame_id++;
            divert.buf_idx = static_cast<int32_t>(diverted % kInFlight);
            if (!deliver(sink, &event) || divert.acked_in_place != 0)
                camera->failed.store(true);
            diverted++;
        }
        wait_acknowledged(camera, stream, diverted, answers);
        camera->streams_done.fetch_add(1, std::memory_order_release);
    }
}

/* S streams on sink ports 0..S-1, each linked to the source port of the same
 * number, a lean peer upstream of each sink port and a handing peer
 * downstream of each source port. */
std::unique_ptr<BenchModule> make_camera(const LibraryApi &api, int streams)
{
    auto module = std::make_unique<BenchModule>(api, "camera");
    for (int s = 0; s < streams; s++) {
        module->add_stream(s, s, 1, kCameraStreamBase + static_cast<uint32_t>(s));
        module->join_peer(module->sink(s));
        module->join_peer(module->src(s));
    }
    for (int s = 0; s < streams && module->ok(); s++)
        module->src(s)->peer->event_func = handing_peer_event;
    return module;
}

void camera_module(benchmark::State &state, LibraryApi api, int streams, int workers,
                   std::string label)
{
    state.SetLabel(label);
    const std::unique_ptr<BenchModule> module = make_camera(api, streams);
    if (!module->ok()) {
        state.SkipWithError("module setup failed");
        return;
    }
    Camera camera;
    g_camera = &camera;
    std::vector<std::thread> threads;
    for (int s = 0; s < streams; s++)
        threads.emplace_back(deliver_stream, &camera, module->sink(s), s, workers == 0);
    for (int w = 0; w < workers; w++)
        threads.emplace_back(work, &camera);

    uint64_t rounds = 0;
    double round_seconds = 0;
    for (auto _ : state) {
        camera.streams_done.store(0, std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        camera.round.store(++rounds, std::memory_order_release);
        while (camera.streams_done.load(std::memory_order_acquire) < streams)
            orvid::cpu_relax();
        const std::chrono::duration<double> round = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(round.count());
        round_seconds += round.count();
    }
    camera.stop.store(true, std::memory_order_release);
    for (std::thread &thread : threads)
        thread.join();
    g_camera = nullptr;
    const uint64_t buffers = rounds * kRoundBuffers * static_cast<uint64_t>(streams);
    if (camera.failed.load() || camera.upstream.load() != buffers)
        state.SkipWithError("not exactly one acknowledgement upstream per buffer");
    state.SetItemsProcessed(static_cast<int64_t>(buffers));
    state.counters["ns_per_buffer"] =
        1e9 * round_seconds / static_cast<double>(rounds * kRoundBuffers);
}

std::string camera_name(int streams, int workers)
{
    return "camera_module/S:" + std::to_string(streams) + "/W:" + std::to_string(workers);
}

} // namespace

void register_camera_benchmarks(const LibraryApi &api)
{
    const std::string single = camera_name(1, 0);
    benchmark::RegisterBenchmark(single.c_str(), camera_module, api, 1, 0, "")->UseManualTime();
    for (int streams = 2; streams <= kMostStreams; streams++) {
        for (int workers : {2, 3, 4})
            benchmark::RegisterBenchmark(camera_name(streams, workers).c_str(), camera_module, api,
                                         streams, workers, "vs:" + single + "/manual_time")
                ->UseManualTime();
    }
}

} // namespace orvid_bench
