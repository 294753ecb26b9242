/* Diverts that never pause at one sink port linked to eight source ports,
 * from one thread and then from two, so that from some point on no moment is
 * free of walks, while a third thread releases and reserves the last source
 * port's stream without pause. Every divert must reach the seven ports that
 * stay linked throughout; the host's list nodes and the ports' link tables
 * must stay at what the links need, however the walks overlap; and once the
 * threads stop, no table is left retired. Bounded in diverts, not in time;
 * the rates are printed for the record, not checked. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bare_peer.h"
#include "common/port_internal.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/module_harness.h"

namespace {

using ppbase_harness::ModuleHarness;
using ppbase_harness::Peers;

constexpr uint32_t kStream = 0x301;
constexpr int kSources = 8;
constexpr int kChurned = kSources - 1; /* the source port whose stream comes and goes */
constexpr size_t kDivertsEach = 150000;

/* The stayed-linked peers this thread's current divert reached. */
thread_local int t_reached = 0;

nyx_boolean stayed_peer(nyx_port *, nyx_event *event)
{
    t_reached++;
    static_cast<nyx_buf_divert *>(event->module_event_data)->acked_in_place = 1;
    return NYX_TRUE;
}

nyx_boolean churned_peer(nyx_port *, nyx_event *event)
{
    static_cast<nyx_buf_divert *>(event->module_event_data)->acked_in_place = 1;
    return NYX_TRUE;
}

/* Tables of the port that are neither free nor published (retired, or
 * being reclaimed), and walks counted on any table. */
struct TableCensus {
    int unpublished_in_use = 0;
    uint32_t walks = 0;
};

TableCensus census(nyx_port *port)
{
    const orvid::port_internal *internal = orvid::internal_of(port);
    TableCensus counted;
    for (const orvid::LinkTable &table : internal->tables) {
        const uint32_t state = orvid::load(&table.state, orvid::Order::acquire);
        const bool published =
            std::any_of(std::begin(internal->slot_table), std::end(internal->slot_table),
                        [&table](const orvid::Atomic<orvid::LinkTable *> &slot) {
                            return orvid::load(&slot, orvid::Order::acquire) == &table;
                        });
        if ((state & orvid::kPhaseMask) != orvid::kTableFree && !published)
            counted.unpublished_in_use++;
        counted.walks += state / orvid::kTableWalk;
    }
    return counted;
}

class OverlappingWalks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(h.reserve(sink(), kStream), NYX_TRUE);
        for (int i = 0; i < kSources; i++) {
            peers_.push_back(stress::bare_peer(i == kChurned ? "churned" : "stayed",
                                               i == kChurned ? churned_peer : stayed_peer));
            ASSERT_EQ(nyx_host_join_ports(h.src_port(i), peers_.back()), NYX_TRUE);
            ASSERT_EQ(h.reserve(h.src_port(i), kStream), NYX_TRUE);
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < kSources; i++) {
            h.release(h.src_port(i), kStream);
            nyx_host_part_ports(h.src_port(i), peers_[i]);
            nyx_port_destroy(peers_[i]);
        }
        h.release(sink(), kStream);
    }

    nyx_port *sink() const { return h.sink_port(0); }

    /* Diverts from `threads` threads at once while the churn goes on;
     * answers the diverts that missed a stayed-linked port. */
    size_t divert_while_churning(int threads, double *seconds)
    {
        std::atomic<bool> done{false};
        std::atomic<size_t> missed{0};
        std::thread churn([&] {
            nyx_port *churned = h.src_port(kChurned);
            while (!done.load(std::memory_order_relaxed)) {
                if (h.release(churned, kStream) != NYX_TRUE ||
                    h.reserve(churned, kStream) != NYX_TRUE)
                    refused_.fetch_add(1);
                const int64_t nodes = nyx_host_live_list_nodes();
                int64_t seen = most_nodes_.load();
                while (nodes > seen && !most_nodes_.compare_exchange_weak(seen, nodes)) {
                }
                const int tables = census(sink()).unpublished_in_use;
                int most = most_retired_.load();
                while (tables > most && !most_retired_.compare_exchange_weak(most, tables)) {
                }
            }
        });
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::thread> diverting;
        for (int t = 0; t < threads; t++) {
            diverting.emplace_back([&, t] {
                nyx_buf_divert divert{};
                nyx_event event{};
                event.type = NYX_EVENT_TYPE_MODULE;
                event.direction = NYX_EVENT_DOWNSTREAM;
                event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT;
                event.module_event_data = &divert;
                for (size_t i = 0; i < kDivertsEach; i++) {
                    divert.frame_id = static_cast<int32_t>(i);
                    divert.buf_idx = t;
                    event.identity = kStream;
                    t_reached = 0;
                    if (sink()->event_func(sink(), &event) != NYX_TRUE || t_reached != kChurned)
                        missed.fetch_add(1);
                }
            });
        }
        for (std::thread &thread : diverting)
            thread.join();
        *seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        done = true;
        churn.join();
        return missed.load();
    }

    ModuleHarness h{"walks", Peers::None};
    std::vector<nyx_port *> peers_;
    std::atomic<size_t> refused_{0};
    std::atomic<int64_t> most_nodes_{0};
    std::atomic<int> most_retired_{0};
};

TEST_F(OverlappingWalks, ReachEveryPortThatStaysLinkedAndLeaveNoTableBehind)
{
    const int64_t nodes_linked = nyx_host_live_list_nodes();
    for (int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " diverting threads");
        double seconds = 0;
        const size_t missed = divert_while_churning(threads, &seconds);
        std::printf("%d diverting thread(s): %zu diverts in %.2f s (%.0f per s), %zu missed a port "
                    "that stayed linked; at most %lld host list nodes (%lld with every link), at "
                    "most %d tables retired at the sink port\n",
                    threads, threads * kDivertsEach, seconds,
                    static_cast<double>(threads * kDivertsEach) / seconds, missed,
                    static_cast<long long>(most_nodes_.load()),
                    static_cast<long long>(nodes_linked), most_retired_.load());
        EXPECT_EQ(missed, 0u);
        EXPECT_EQ(refused_.load(), 0u);
        /* The churned port's two nodes come and go, and each divert in
         * flight lists its record for the length of its call. */
        EXPECT_LE(most_nodes_.load(), nodes_linked + threads);
        /* At most one retired table per walk in flight. */
        EXPECT_LE(most_retired_.load(), threads);
        const TableCensus after = census(sink());
        EXPECT_EQ(after.unpublished_in_use, 0) << "tables left retired";
        EXPECT_EQ(after.walks, 0u);
    }
}

} // namespace
