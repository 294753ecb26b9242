/* A ring of copying modules on a device-sized thread stack: the nesting
 * limit must stop it before the stack runs out. The copying neighbour is as
 * lean as a module in C can be (a copy of the event and one send), so what
 * a hop takes is the library's frames and the host's. The stack a hop takes
 * is measured on the way round and printed; in an optimised build the ring
 * runs on a 64 KB thread, as on the device, and must stop inside it. */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "base_module.h"
#include "event/arrivals.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "support/log_text.h"

namespace {

using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;
using ppbase_harness::Peers;

constexpr uint32_t kStream = 0x51;
constexpr size_t kDeviceStack = 64 * 1024;

/* The ring: M's sink port, linked to its source port, whose peer copies
 * every event and sends the copy back in at M's sink port. */
struct Ring {
    nyx_port *into_sink = nullptr; /* the sink port's peer, the copy's way back in */
    int hops = 0;
    uintptr_t first_frame = 0; /* the stack where the first and the last copy were made */
    uintptr_t last_frame = 0;
};
Ring g_ring;

nyx_boolean copy_and_send_back(nyx_port *, nyx_event *event)
{
    nyx_event copy = *event;
    const auto frame = reinterpret_cast<uintptr_t>(&copy);
    if (g_ring.hops++ == 0)
        g_ring.first_frame = frame;
    g_ring.last_frame = frame;
    return nyx_port_send_event_to_peer(g_ring.into_sink, &copy);
}

nyx_port *lean_port(const char *name, int32_t direction, nyx_port_event_fn event_func)
{
    nyx_port *port = nyx_port_create(name, direction);
    if (port != nullptr)
        port->event_func = event_func;
    return port;
}

struct RingRun {
    nyx_port *sink;
    nyx_boolean delivered;
};

void *push_into_ring(void *arg)
{
    auto *run = static_cast<RingRun *>(arg);
    nyx_event event{};
    event.type = 1;
    event.direction = NYX_EVENT_DOWNSTREAM;
    event.identity = kStream;
    run->delivered = nyx_host_deliver_event(run->sink, &event);
    return nullptr;
}

/* Runs the event round the ring on a thread of the given stack. */
nyx_boolean run_ring_on(size_t stack_size, nyx_port *sink)
{
    g_ring.hops = 0;
    RingRun run{sink, NYX_FALSE};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, push_into_ring, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return run.delivered;
}

TEST(RingStack, ARingOfCopiesStopsAtTheNestingLimitWithinADeviceThreadStack)
{
    ModuleHarness h("M", Peers::None);
    nyx_port *sink = h.sink_port(0);
    nyx_port *src = h.src_port(0);
    nyx_port *copier = lean_port("copier", NYX_PORT_SINK, copy_and_send_back);
    nyx_port *feeder = lean_port("feeder", NYX_PORT_SRC, nullptr);
    ASSERT_NE(copier, nullptr);
    ASSERT_NE(feeder, nullptr);
    g_ring.into_sink = feeder;
    ASSERT_EQ(src->ext_link_func(nullptr, src, copier), NYX_TRUE);
    ASSERT_EQ(sink->ext_link_func(nullptr, sink, feeder), NYX_TRUE);
    copier->peer = src;
    feeder->peer = sink;
    ASSERT_TRUE(h.reserve(sink, kStream));
    ASSERT_TRUE(h.reserve(src, kStream));
    LogCapture log;

    /* First on a stack no hop can exhaust, to measure one. The refusal
     * goes back round as each copier's answer. */
    EXPECT_EQ(run_ring_on(4 * 1024 * 1024, sink), NYX_FALSE);
    EXPECT_EQ(g_ring.hops, orvid::kMaxNestedArrivals);
    const std::vector<std::string> logged = log.lines();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(),
              log_text(log_lines::kSinkEventTooDeep, 1, 0, "M_sink_0", orvid::kMaxNestedArrivals));
    const uintptr_t per_hop =
        (g_ring.first_frame - g_ring.last_frame) / static_cast<uintptr_t>(g_ring.hops - 1);
    std::printf("stack per hop: %zu bytes; %d hops: %zu bytes\n", static_cast<size_t>(per_hop),
                orvid::kMaxNestedArrivals,
                static_cast<size_t>(per_hop) * static_cast<size_t>(orvid::kMaxNestedArrivals));
    RecordProperty("stack_per_hop", static_cast<int>(per_hop));

#if defined(ORVID_OPTIMIZED_LIBRARY)
    /* The hops and the refusal's line within the device's stack. */
    log.clear();
    EXPECT_EQ(run_ring_on(kDeviceStack, sink), NYX_FALSE);
    EXPECT_EQ(g_ring.hops, orvid::kMaxNestedArrivals);
    EXPECT_LT(per_hop * static_cast<uintptr_t>(orvid::kMaxNestedArrivals), kDeviceStack * 3 / 4);
#endif

    src->ext_unlink_func(nullptr, src, copier);
    sink->ext_unlink_func(nullptr, sink, feeder);
    nyx_port_destroy(copier);
    nyx_port_destroy(feeder);
}

} // namespace
