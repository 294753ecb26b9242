/* A sink port's slot handed back and forth between two identities while
 * readers forward one of them at the port, all on one CPU so that the
 * readers are preempted in the middle of their lock-free reading as often as
 * the scheduler likes: slot 0 of the sink holds X linked to source port A,
 * then Y linked to source port B, and so on. A reading that mixes the two
 * states (the identity of one, the links of the other) sends X to B's peer,
 * which B, linked only for Y, must never get. Bounded in time, not in
 * rounds. */
#include <android/log.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bare_peer.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/module_harness.h"

namespace {

using ppbase_harness::ModuleHarness;
using ppbase_harness::Peers;

constexpr uint32_t kX = 0x101;
constexpr uint32_t kY = 0x202;
constexpr auto kRunFor = std::chrono::milliseconds(2500);
constexpr int kReaders = 3;

/* What the peers beyond A and B received. */
std::atomic<uint64_t> x_at_a{0};
std::atomic<uint64_t> x_at_b{0};

nyx_boolean peer_of_a(nyx_port *, nyx_event *event)
{
    if (event->identity == kX)
        x_at_a.fetch_add(1, std::memory_order_relaxed);
    return NYX_TRUE;
}

nyx_boolean peer_of_b(nyx_port *, nyx_event *event)
{
    if (event->identity == kX)
        x_at_b.fetch_add(1, std::memory_order_relaxed);
    return NYX_TRUE;
}

/* The readers' forwards refused while X is away write a line each, millions
 * of them: counted here instead of kept. */
std::atomic<uint64_t> lines_written{0};

void count_line(const __android_logger_data *, const char *) { lines_written.fetch_add(1); }

class LinesCounted {
public:
    LinesCounted() { __android_log_set_logger(count_line); }
    ~LinesCounted() { __android_log_set_logger(__android_log_stderr_logger); }
};

/* Every thread of the process from here on runs on the caller's CPU. */
class OneCpu {
public:
    OneCpu()
    {
        CPU_ZERO(&before_);
        sched_getaffinity(0, sizeof(before_), &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~OneCpu() { sched_setaffinity(0, sizeof(before_), &before_); }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t before_;
    bool pinned_ = false;
};

TEST(HandoverProbe, PortLinkedOnlyForTheOtherIdentityNeverReceivesIt)
{
    const OneCpu cpu;
    ASSERT_TRUE(cpu.pinned());
    const LinesCounted lines;
    ModuleHarness h("probe", Peers::None);
    nyx_port *sink = h.sink_port(0);
    nyx_port *a = h.src_port(0);
    nyx_port *b = h.src_port(1);
    nyx_port *beyond_a = stress::bare_peer("beyond_a", peer_of_a);
    nyx_port *beyond_b = stress::bare_peer("beyond_b", peer_of_b);
    ASSERT_EQ(nyx_host_join_ports(a, beyond_a), NYX_TRUE);
    ASSERT_EQ(nyx_host_join_ports(b, beyond_b), NYX_TRUE);
    x_at_a = 0;
    x_at_b = 0;

    nyx_stream_info x{kX, 0};
    nyx_stream_info y{kY, 0};
    ASSERT_EQ(nyx_host_reserve_stream(sink, nullptr, &x), NYX_TRUE);
    ASSERT_EQ(nyx_host_reserve_stream(a, nullptr, &x), NYX_TRUE);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> forwards{0};
    std::atomic<uint64_t> handovers{0};
    std::atomic<bool> writer_ok{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; i++) {
        threads.emplace_back([&] {
            uint64_t done = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                nyx_event event{};
                event.type = 1;
                event.identity = kX;
                event.direction = NYX_EVENT_DOWNSTREAM;
                base_port_fwd_event_to_intlinks(sink, &event); /* -1 while X is away */
                done++;
            }
            forwards += done;
        });
    }
    threads.emplace_back([&] {
        /* X on A, then Y on B, in slot 0 of the sink each time. */
        while (!stop.load(std::memory_order_relaxed) && writer_ok) {
            const bool ok = nyx_host_release_stream(a, kX) && nyx_host_release_stream(sink, kX) &&
                            nyx_host_reserve_stream(sink, nullptr, &y) &&
                            nyx_host_reserve_stream(b, nullptr, &y) &&
                            nyx_host_release_stream(b, kY) && nyx_host_release_stream(sink, kY) &&
                            nyx_host_reserve_stream(sink, nullptr, &x) &&
                            nyx_host_reserve_stream(a, nullptr, &x);
            writer_ok = ok;
            handovers++;
        }
    });
    std::this_thread::sleep_for(kRunFor);
    stop = true;
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_TRUE(writer_ok);
    EXPECT_GT(x_at_a.load(), 0u) << "no forward overlapped the hand-over";
    EXPECT_EQ(x_at_b.load(), 0u) << x_at_b << " of " << forwards << " forwards of X reached B, "
                                 << "linked only for Y, over " << handovers << " hand-overs";
    std::printf("forwards %llu, X at A %llu, X at B %llu, hand-overs %llu, lines %llu\n",
                static_cast<unsigned long long>(forwards.load()),
                static_cast<unsigned long long>(x_at_a.load()),
                static_cast<unsigned long long>(x_at_b.load()),
                static_cast<unsigned long long>(handovers.load()),
                static_cast<unsigned long long>(lines_written.load()));
    /* The harness releases only what it reserved itself. */
    for (nyx_port *port : {a, b, sink}) {
        for (uint32_t identity : {kX, kY}) {
            if (base_port_get_stream_data(port, identity) != nullptr) {
                EXPECT_EQ(nyx_host_release_stream(port, identity), NYX_TRUE);
            }
        }
    }
    nyx_host_part_ports(a, beyond_a);
    nyx_host_part_ports(b, beyond_b);
    nyx_port_destroy(beyond_a);
    nyx_port_destroy(beyond_b);
}

} // namespace
