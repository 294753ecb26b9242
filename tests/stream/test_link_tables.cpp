/* The link tables the event paths read while links change: a table replaced
 * while an event walks it lasts until that walk ends, and no longer, however
 * often the links change meanwhile; a reservation that finds every table of
 * the port still read by events in flight is refused with its line, and
 * nothing changes. */
#include <gtest/gtest.h>

#include "common/log_lines.h"
#include "common/port_internal.h"
#include "nyx_host_actions.h"
#include "stream_fixture.h"
#include "support/log_text.h"

namespace stream_test {
namespace {

using ppbase_harness::PeerPort;

constexpr uint32_t kX = 0x701;

/* Tables of the port that are neither free nor published. */
int unpublished_tables(nyx_port *port)
{
    const orvid::port_internal *internal = orvid::internal_of(port);
    int in_use = 0;
    for (const orvid::LinkTable &table : internal->tables) {
        bool published = false;
        for (const auto &slot : internal->slot_table)
            published |= orvid::load(&slot, orvid::Order::relaxed) == &table;
        const uint32_t phase = orvid::load(&table.state, orvid::Order::relaxed) & orvid::kPhaseMask;
        in_use += phase != orvid::kTableFree && !published ? 1 : 0;
    }
    return in_use;
}

class LinkTables : public StreamTest {};

/* The sink's slot links all eight source ports, so that every new link
 * there copies the full table. From inside a forward, the last source port
 * is released and reserved fifty times: each copy retires the one before,
 * and only the table the forward holds outlives its replacement. The walk
 * still reaches every port linked when it began. */
TEST_F(LinkTables, ReplacedWhileWalkedLastUntilTheWalkEndsAndNoLonger)
{
    ASSERT_EQ(reserve(sink(0), kX), NYX_TRUE);
    for (size_t i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++)
        ASSERT_EQ(reserve(src(i), kX), NYX_TRUE);
    nyx_port *last = src(BASE_MODULE_PORTS_PER_DIRECTION - 1);
    int retired_inside = -1;
    h().downstream(0).on_event([&](PeerPort &, nyx_event &) {
        for (int i = 0; i < 50; i++) {
            ASSERT_EQ(release(last, kX), NYX_TRUE);
            ASSERT_EQ(reserve(last, kX), NYX_TRUE);
        }
        retired_inside = unpublished_tables(sink(0));
    });

    EXPECT_EQ(h().push_event(sink(0), 1, NYX_EVENT_DOWNSTREAM, kX), NYX_TRUE);
    EXPECT_EQ(retired_inside, 1) << "the forward's table, and only it";
    EXPECT_EQ(unpublished_tables(sink(0)), 0);
    for (size_t i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++)
        EXPECT_EQ(h().downstream(i).received_count(), 1u) << "source port " << i;
    EXPECT_TRUE(lines().empty());
    expect_consistent(h().module());
}

/* Upstream events at a source port, each delivered from inside the send of
 * the one before, each releasing and reserving the port's stream: every
 * level holds a table of its own, until none is free for the next
 * reservation. That one is refused with its line and changes nothing; once
 * the events have ended, the tables are free again. */
TEST_F(LinkTables, ReservationWithEveryTableStillReadIsRefusedUntilTheReadsEnd)
{
    ASSERT_EQ(reserve(sink(0), kX), NYX_TRUE);
    ASSERT_EQ(reserve(src(0), kX), NYX_TRUE);
    nyx_boolean refused_reserve = NYX_TRUE;
    std::string state_before_refusal, state_after_refusal;
    int depth = 0;
    h().upstream(0).on_event([&](PeerPort &, nyx_event &) {
        ASSERT_EQ(release(src(0), kX), NYX_TRUE);
        state_before_refusal = module_state(h().module());
        const nyx_boolean reserved = reserve(src(0), kX);
        if (reserved != NYX_TRUE) {
            refused_reserve = reserved;
            state_after_refusal = module_state(h().module());
            return;
        }
        depth++;
        h().push_event(src(0), 1, NYX_EVENT_UPSTREAM, kX);
    });

    EXPECT_EQ(h().push_event(src(0), 1, NYX_EVENT_UPSTREAM, kX), NYX_TRUE);
    EXPECT_EQ(refused_reserve, NYX_FALSE);
    EXPECT_EQ(depth, static_cast<int>(orvid::kLinkTables) - 1);
    EXPECT_EQ(state_after_refusal, state_before_refusal);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           log_text(orvid::log_lines::kReserveNoLinkTable, src(0)->name)});
    EXPECT_EQ(unpublished_tables(src(0)), 0);
    EXPECT_EQ(reserve(src(0), kX), NYX_TRUE);
    expect_consistent(h().module());
}

} // namespace
} // namespace stream_test
