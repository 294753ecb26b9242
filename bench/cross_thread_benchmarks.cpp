/* Acknowledgements from other threads, as in a pipeline whose downstream
 * module works on its own threads: one diverting thread diverts buffers at
 * sink port 0 (K = 1); the downstream peer answers "later" and, during the
 * send, hands the acknowledgement it owes to T acknowledging threads through
 * a lock-free ring; they send the acknowledgements back into the module,
 * which sends each buffer's acknowledgement upstream. The diverting thread
 * keeps at most kInFlight buffers unacknowledged, as a camera pipeline
 * circulates a few buffers. Every thread waits by spinning, so what sleeps
 * is the module's pending_lock alone.
 *
 * cross_thread_ack/T:t runs the library, read (as buffers per second)
 * against fair_floor_cross_thread_ack/T:t, the fair floor module taking
 * pending_lock as the library does, and against
 * fair_floor_plain_mutex_cross_thread_ack/T:t, the same with a plain
 * pthread_mutex_lock; the first fair floor is read against the second. */
#include <benchmark/benchmark.h>

#include <atomic>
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

/* What the threads of one run share. */
struct Handoff {
    HandoffRing<OwedAck, 64> ring;
    std::atomic<uint64_t> acknowledged{0}; /* acknowledgements sent into the module */
    std::atomic<uint64_t> upstream{0};     /* acknowledgements that reached upstream */
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
};

/* The running benchmark's hand-off, which the downstream peer's event
 * function reaches; one benchmark runs at a time. */
Handoff *g_handoff;

nyx_boolean handing_peer_event(nyx_port *port, nyx_event *event)
{
    if (event->type != NYX_EVENT_TYPE_MODULE ||
        event->module_event_type != NYX_MODULE_EVENT_BUF_DIVERT)
        return NYX_TRUE;
    const auto *divert = static_cast<const nyx_buf_divert *>(event->module_event_data);
    /* The ring fills only while an acknowledging thread that took a value
     * has yet to give its cell back (buffers may be acknowledged out of
     * order): wait for it. */
    while (!g_handoff->ring.push({port->peer, event->identity, divert->frame_id, divert->buf_idx}))
        orvid::cpu_relax();
    return NYX_TRUE;
}

void acknowledge(Handoff *handoff)
{
    OwedAck owed{};
    while (!handoff->stop.load(std::memory_order_acquire)) {
        if (!handoff->ring.pop(&owed)) {
            orvid::cpu_relax();
            continue;
        }
        if (!send_owed_ack(owed))
            handoff->failed.store(true);
        handoff->acknowledged.fetch_add(1, std::memory_order_release);
    }
    /* The upstream peer counts on the thread that sends to it: this one. */
    handoff->upstream.fetch_add(peer_board().acks);
}

void wait_until_acknowledged(const Handoff &handoff, uint64_t count)
{
    while (handoff.acknowledged.load(std::memory_order_acquire) < count)
        orvid::cpu_relax();
}

void cross_thread_ack(benchmark::State &state, LibraryApi api, int ackers, std::string label)
{
    state.SetLabel(label);
    const Fanout rig(api, 1);
    if (!rig.ok()) {
        state.SkipWithError("module setup failed");
        return;
    }
    Handoff handoff;
    g_handoff = &handoff;
    rig.src(0)->peer->event_func = handing_peer_event;
    std::vector<std::thread> threads;
    for (int i = 0; i < ackers; i++)
        threads.emplace_back(acknowledge, &handoff);

    nyx_buf_divert divert{};
    nyx_event event = divert_event(kStream, &divert);
    nyx_port *sink = rig.sink();
    uint64_t diverted = 0;
    for (auto _ : state) {
        if (diverted >= kInFlight)
            wait_until_acknowledged(handoff, diverted - kInFlight + 1);
        divert.frame_id++;
        divert.buf_idx = static_cast<int32_t>(diverted % kInFlight);
        if (!deliver(sink, &event) || divert.acked_in_place != 0) {
            state.SkipWithError("divert failed or acknowledged in place");
            break;
        }
        diverted++;
    }
    wait_until_acknowledged(handoff, diverted);
    handoff.stop.store(true, std::memory_order_release);
    for (std::thread &thread : threads)
        thread.join();
    g_handoff = nullptr;
    if (handoff.failed.load() || handoff.upstream.load() != diverted)
        state.SkipWithError("not exactly one acknowledgement upstream per buffer");
    state.SetItemsProcessed(static_cast<int64_t>(diverted));
}

std::string rate_label(const std::vector<std::string> &refs, int ackers)
{
    std::string label;
    for (const std::string &ref : refs)
        label +=
            (label.empty() ? "rate:" : ",") + ref + "/T:" + std::to_string(ackers) + "/real_time";
    return label;
}

} // namespace

void register_cross_thread_benchmarks(const LibraryApi &api, const LibraryApi &fair_api,
                                      const LibraryApi &plain_fair_api)
{
    const std::string fair = std::string(kFairFloorPrefix) + "cross_thread_ack";
    const std::string plain = std::string(kFairFloorPrefix) + "plain_mutex_cross_thread_ack";
    for (int ackers : {1, 2, 3}) {
        const std::string suffix = "/T:" + std::to_string(ackers);
        benchmark::RegisterBenchmark((plain + suffix).c_str(), cross_thread_ack, plain_fair_api,
                                     ackers, "")
            ->UseRealTime();
        benchmark::RegisterBenchmark((fair + suffix).c_str(), cross_thread_ack, fair_api, ackers,
                                     rate_label({plain}, ackers))
            ->UseRealTime();
        benchmark::RegisterBenchmark(("cross_thread_ack" + suffix).c_str(), cross_thread_ack, api,
                                     ackers, rate_label({fair, plain}, ackers))
            ->UseRealTime();
    }
}

} // namespace orvid_bench
