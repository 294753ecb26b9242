/* Events across several modules. A module from base_module_init between one
 * upstream and two downstream modules, carrying two streams: diverted
 * buffers fan out, are acknowledged in place by one side and later (dirty)
 * by the other, and each reaches the upstream module as exactly one
 * acknowledgement; afterwards every count is back to zero and tear-down
 * leaves no host list node behind. Modules joined in a ring: an event that
 * comes back to a port still delivering it is refused there, and one that
 * is copied round is stopped by the nesting limit; a diamond, a long chain
 * and a derived module's wrapper are delivered as ever. The rings and the
 * wrapper run under each of the host's traverse choices. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "event/arrivals.h"
#include "event_fixture.h"
#include "host_traverse_choices.h"
#include "nyx_host_actions.h"
#include "support/log_text.h"

namespace {

using namespace event_test;
using ppbase_harness::DivertAnswer;
using ppbase_harness::DivertResult;
using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;
using ppbase_harness::PeerPort;
using ppbase_harness::Peers;

void expect_waiting(const DivertResult &r, uint32_t identity)
{
    EXPECT_EQ(r.delivered, NYX_TRUE);
    EXPECT_EQ(r.acked_in_place, 0u);
    EXPECT_EQ(r.buf_dirty, 0u);
    EXPECT_EQ(r.identity_after, identity);
}

TEST(EventFlow, TwoStreamsTwoBuffersEachAcknowledgedUpstreamOnce)
{
    const int64_t live_nodes = nyx_host_live_list_nodes();
    {
        ModuleHarness h("M");
        nyx_port *sink = h.sink_port(0);
        PeerPort &up = h.upstream(0);
        PeerPort &in_place = h.downstream(0);
        PeerPort &later = h.downstream(1);
        LogCapture log;
        ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
        ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {1}, kB));
        in_place.answer_diverts(DivertAnswer::InPlace);
        later.answer_diverts(DivertAnswer::Later, true);

        expect_waiting(h.push_divert(h.sink_port(0), kA, {10, 0}), kA);
        expect_waiting(h.push_divert(h.sink_port(0), kB, {11, 1}), kB);
        EXPECT_EQ(pending_records(sink),
                  (texts{record_text(10, 0, kA, 1, 1), record_text(11, 1, kB, 1, 1)}));
        const texts fanned_out{divert_text(kA, 10, 0), divert_text(kA, 11, 1)};
        EXPECT_EQ(received_texts(in_place), fanned_out);
        EXPECT_EQ(received_texts(later), (texts{divert_text(kB, 10, 0), divert_text(kB, 11, 1)}));
        EXPECT_TRUE(up.received().empty());

        /* Acknowledged in the other order, clean: the dirty flags came in place. */
        EXPECT_EQ(later.acknowledge(kB, {11, 1}), NYX_TRUE);
        EXPECT_EQ(received_texts(up), texts{ack_text(kB, 11, 1, 1)});
        EXPECT_EQ(later.acknowledge(kB, {10, 0}), NYX_TRUE);
        EXPECT_EQ(received_texts(up), (texts{ack_text(kB, 11, 1, 1), ack_text(kA, 10, 0, 1)}));
        EXPECT_EQ(h.pending_at(sink), 0);

        EXPECT_TRUE(h.release(h.src_port(1), kB));
        EXPECT_TRUE(h.release(h.src_port(0), kA));
        EXPECT_TRUE(h.release(sink, kB));
        EXPECT_TRUE(h.release(sink, kA));
        for (nyx_port *port : {sink, h.src_port(0), h.src_port(1)}) {
            EXPECT_EQ(port->port_private->reserved_count, 0) << port->name;
            for (const base_port_stream_data &slot : port->port_private->streams)
                EXPECT_EQ(slot.int_link_list, nullptr) << port->name;
        }
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(nyx_host_live_list_nodes(), live_nodes);
}

/* ---- Rings, chains and diamonds ------------------------------------------ */

/* Modules M0, M1, ... each carrying kA from its first sink port to its first
 * source port, joined one after the other, each one's first source port to
 * the next one's first sink port; closed as a ring, the last one's goes back
 * to M0's, and otherwise to a consumer at the end. */
class Modules {
public:
    Modules(size_t count, bool ring)
    {
        for (size_t i = 0; i < count; i++)
            modules_.push_back(
                std::make_unique<ModuleHarness>("M" + std::to_string(i), Peers::None));
        for (size_t i = 0; i + 1 < count; i++)
            join(src(i), sink(i + 1));
        join(src(count - 1), ring ? sink(0) : end_.port());
        for (size_t i = 0; i < count; i++) {
            EXPECT_TRUE(modules_[i]->reserve(sink(i), kA));
            EXPECT_TRUE(modules_[i]->reserve(src(i), kA));
        }
    }
    ~Modules()
    {
        for (const auto &joint : joints_)
            nyx_host_part_ports(joint.first, joint.second);
    }
    Modules(const Modules &) = delete;
    Modules &operator=(const Modules &) = delete;

    ModuleHarness &operator[](size_t i) { return *modules_[i]; }
    nyx_port *sink(size_t i) const { return modules_[i]->sink_port(0); }
    nyx_port *src(size_t i) const { return modules_[i]->src_port(0); }
    PeerPort &end() { return end_; }

private:
    void join(nyx_port *a, nyx_port *b)
    {
        EXPECT_EQ(nyx_host_join_ports(a, b), NYX_TRUE);
        joints_.emplace_back(a, b);
    }

    std::vector<std::unique_ptr<ModuleHarness>> modules_;
    PeerPort end_{"end", NYX_PORT_SINK};
    std::vector<std::pair<nyx_port *, nyx_port *>> joints_;
};

enum class Sent { Downstream, Upstream, Divert };

struct RingCase : NamedCase {
    size_t modules;
    Sent sent;
};

class EventRing : public UnderChoices<RingCase> {};

/* Each module sends the event on once; back at the port it entered it is
 * refused, and every forward on the way fails with its own line. A divert's
 * fan-out does not read its sends' answers: each module keeps its record,
 * owed until the drain. These used to recurse until the stack ran out. */
TEST_P(EventRing, IsRefusedWhereItComesBack)
{
    const RingCase &c = row();
    Modules ring(c.modules, true);
    LogCapture log;
    nyx_host_reset_call_counts();
    const uint64_t hops = c.modules;

    if (c.sent == Sent::Divert) {
        ring[0].expect_unanswered({7, 1}); /* owed until the drain */
        const DivertResult r = ring[0].push_divert(ring.sink(0), kA, {7, 1});
        expect_waiting(r, kA);
        EXPECT_EQ(log.lines(), lines{log_text(log_lines::kSinkEventComesBack, NYX_EVENT_TYPE_MODULE,
                                              NYX_MODULE_EVENT_BUF_DIVERT, "M0_sink_0")});
        for (size_t i = 0; i < c.modules; i++)
            EXPECT_EQ(pending_records(ring.sink(i)), texts{record_text(7, 1, kA, 1, 0)}) << i;
    } else {
        const bool down = c.sent == Sent::Downstream;
        nyx_port *entry = down ? ring.sink(0) : ring.src(0);
        EXPECT_EQ(
            ring[0].push_event(entry, 1, down ? NYX_EVENT_DOWNSTREAM : NYX_EVENT_UPSTREAM, kA),
            NYX_FALSE);
        lines expected{down ? log_text(log_lines::kSinkEventComesBack, 1, 0, "M0_sink_0")
                            : log_text(log_lines::kSrcEventComesBack, 1, 0, "M0_src_0")};
        expected.insert(expected.end(), static_cast<size_t>(hops),
                        down ? log_text(log_lines::kSinkEventForwardFailed)
                             : log_text(log_lines::kSrcEventForwardFailed));
        EXPECT_EQ(log.lines(), expected);
    }
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_PORT_SEND_EVENT_TO_PEER), hops);
}

const RingCase kRingRows[] = {
    {{"two_downstream"}, 2, Sent::Downstream}, {{"two_upstream"}, 2, Sent::Upstream},
    {{"two_divert"}, 2, Sent::Divert},         {{"three_downstream"}, 3, Sent::Downstream},
    {{"three_upstream"}, 3, Sent::Upstream},   {{"three_divert"}, 3, Sent::Divert},
};

INSTANTIATE_TEST_SUITE_P(, EventRing, rows_under_choices(kRingRows), ChoiceCaseName());

/* A peer that passes on a copy never brings the same record back: the copies
 * go round until the nesting limit refuses the next one, long before the
 * stack runs out, and every delivery before it stands. */
TEST(EventRingOfCopies, IsStoppedByTheNestingLimit)
{
    ModuleHarness h("M");
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    PeerPort &up = h.upstream(0);
    PeerPort &down = h.downstream(0);
    down.on_event([&up](PeerPort &, nyx_event &event) {
        nyx_event copy = event;
        up.send(copy);
    });
    LogCapture log;

    EXPECT_EQ(h.push_event(h.sink_port(0), 1, NYX_EVENT_DOWNSTREAM, kA), NYX_TRUE);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kSinkEventTooDeep, 1, 0, "M_sink_0",
                                          orvid::kMaxNestedArrivals)});
    EXPECT_EQ(down.received_count(), static_cast<size_t>(orvid::kMaxNestedArrivals));
    down.on_event(nullptr);
}

/* A chain of 64 modules, the last one's consumer answering in place: the
 * divert reaches the end, nested 64 deep, and the answer comes back to the
 * first caller. */
TEST(EventChain, OfSixtyFourModulesCarriesADivertToTheEndAndItsAnswerBack)
{
    constexpr size_t kModules = 64;
    Modules chain(kModules, false);
    PeerPort &consumer = chain.end();
    consumer.answer_diverts(DivertAnswer::InPlace, true);
    LogCapture log;

    const DivertResult r = chain[0].push_divert(chain.sink(0), kA, {3, 0});
    EXPECT_EQ(r.delivered, NYX_TRUE);
    EXPECT_EQ(r.acked_in_place, 1u);
    EXPECT_EQ(r.buf_dirty, 1u);
    EXPECT_EQ(received_texts(consumer), texts{divert_text(kA, 3, 0)});
    for (size_t i = 0; i < kModules; i++)
        EXPECT_EQ(chain[i].pending_at(chain.sink(i)), 0) << i;
    EXPECT_TRUE(log.lines().empty());
}

/* The nesting limit counts this thread's own arrivals, whatever other
 * threads deliver at the same ports meanwhile: a straight pipeline as deep
 * as the limit carries every event on every thread, and one a module deeper
 * refuses every one at its last port. */
TEST(EventChain, IsRefusedOnlyDeeperThanTheNestingLimitOnEveryThreadAtOnce)
{
    constexpr size_t kThreads = 3;
    constexpr int kEventsEach = 20;
    const auto limit = static_cast<size_t>(orvid::kMaxNestedArrivals);
    for (const size_t depth : {limit, limit + 1}) {
        SCOPED_TRACE(depth);
        Modules chain(depth, false);
        LogCapture log;
        std::atomic<int> carried{0};
        std::vector<std::thread> threads;
        for (size_t t = 0; t < kThreads; t++) {
            threads.emplace_back([&] {
                for (int i = 0; i < kEventsEach; i++)
                    carried += chain[0].push_event(chain.sink(0), 1, NYX_EVENT_DOWNSTREAM, kA);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        const int all = static_cast<int>(kThreads) * kEventsEach;
        const std::string too_deep =
            log_text(log_lines::kSinkEventTooDeep, 1, 0,
                     ("M" + std::to_string(limit) + "_sink_0").c_str(), orvid::kMaxNestedArrivals);
        const lines logged = log.lines();
        const auto refusals = std::count(logged.begin(), logged.end(), too_deep);
        EXPECT_EQ(carried.load(), depth == limit ? all : 0);
        EXPECT_EQ(refusals, depth == limit ? 0 : all);
        EXPECT_EQ(chain.end().received_count(), depth == limit ? static_cast<size_t>(all) : 0u);
    }
}

/* One record reaching a port twice one after the other has not come back:
 * M's two source ports both lead to N's sink port, which passes the event on
 * each time. */
TEST(EventDiamond, DeliversTwice)
{
    ModuleHarness n("N");
    ModuleHarness m("M", Peers::None);
    ASSERT_NO_FATAL_FAILURE(open_stream(n, 0, {0}, kA));
    ASSERT_NO_FATAL_FAILURE(open_stream(m, 0, {0, 1}, kA));
    nyx_port *meet = n.sink_port(0);
    for (nyx_port *src : {m.src_port(0), m.src_port(1)})
        ASSERT_EQ(src->ext_link_func(nullptr, src, meet), NYX_TRUE);
    LogCapture log;

    EXPECT_EQ(m.push_event(m.sink_port(0), 1, NYX_EVENT_DOWNSTREAM, kA), NYX_TRUE);
    const std::string once = event_text(1, kA, NYX_EVENT_DOWNSTREAM, 0);
    EXPECT_EQ(received_texts(n.downstream(0)), (texts{once, once}));
    EXPECT_TRUE(log.lines().empty());
    for (nyx_port *src : {m.src_port(0), m.src_port(1)})
        src->ext_unlink_func(nullptr, src, meet);
}

/* A derived module's wrapper of a port's event function that hands the
 * event to the base, through its event function or the exported forward:
 * one arrival, delivered as without it; in a ring the event still comes back
 * to the wrapped port and is refused there. */
enum class Wrapper { EventFunction, ExportedForward };

struct Wrapped {
    nyx_port *port;
    nyx_boolean (*base)(nyx_port *, nyx_event *);
    Wrapper calls;
};
Wrapped g_wrapped{};

nyx_boolean wrapper_event(nyx_port *port, nyx_event *event)
{
    if (g_wrapped.calls == Wrapper::EventFunction)
        return g_wrapped.base(port, event);
    return base_port_fwd_event_to_intlinks(port, event) == 0 ? NYX_TRUE : NYX_FALSE;
}

struct WrapperCase : NamedCase {
    Wrapper calls;
    bool ring;
};

class EventWrapper : public UnderChoices<WrapperCase> {};

TEST_P(EventWrapper, IsOneArrival)
{
    const WrapperCase &c = row();
    Modules modules(2, c.ring);
    nyx_port *wrapped = modules.sink(0);
    g_wrapped = {wrapped, wrapped->event_func, c.calls};
    wrapped->event_func = wrapper_event;
    LogCapture log;

    const nyx_boolean delivered = modules[0].push_event(wrapped, 1, NYX_EVENT_DOWNSTREAM, kA);
    if (c.ring) {
        /* Refused back at M0's sink port, M1's forward fails, and so does
         * M0's: its event function says so, the exported forward does not. */
        lines expected{log_text(log_lines::kSinkEventComesBack, 1, 0, "M0_sink_0"),
                       log_text(log_lines::kSinkEventForwardFailed)};
        if (c.calls == Wrapper::EventFunction)
            expected.push_back(log_text(log_lines::kSinkEventForwardFailed));
        EXPECT_EQ(delivered, NYX_FALSE);
        EXPECT_EQ(log.lines(), expected);
    } else {
        EXPECT_EQ(delivered, NYX_TRUE);
        EXPECT_EQ(received_texts(modules.end()), texts{event_text(1, kA, NYX_EVENT_DOWNSTREAM, 0)});
        EXPECT_TRUE(log.lines().empty());
    }
    wrapped->event_func = g_wrapped.base;
}

const WrapperCase kWrapperRows[] = {
    {{"event_function"}, Wrapper::EventFunction, false},
    {{"exported_forward"}, Wrapper::ExportedForward, false},
    {{"event_function_in_a_ring"}, Wrapper::EventFunction, true},
    {{"exported_forward_in_a_ring"}, Wrapper::ExportedForward, true},
};

INSTANTIATE_TEST_SUITE_P(, EventWrapper, rows_under_choices(kWrapperRows), ChoiceCaseName());

} // namespace
