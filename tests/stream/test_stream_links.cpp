/* Reserving on a source port links it to the module's sink port that holds
 * the stream, both ways; a source port stays with one sink port; release
 * takes the links back down. Refusals undo the reservation. */
#include "stream_fixture.h"

#include "nyx_host_actions.h"
#include "support/log_text.h"

namespace stream_test {
namespace {

using Links = StreamTest;
using Ports = std::vector<nyx_port *>;

// Checks the links between source and sink ports from both ends, by the list each stream slot
// keeps (links_of) and by the count beside it (link_count), which have to agree. Sink ports
// reserve first, because a source reservation looks for a sink port that already holds the stream.
// Where a refusal must leave no trace, module_state is taken just before the call and compared
// with the state after it, so a half-undone reservation shows. The log lines are compared as a
// whole and in order, so an extra line fails a test as a missing one does.
std::vector<std::string> update_refused_lines()
{
    // One line only: a sink port list without a holder is passed over silently, while an empty
    // list puts kPortsForIdentityNoPorts in front of this one.
    return {log_text(log_lines::kUpdateNoSinkPorts)};
}

TEST_F(Links, SourceReservationLinksBothWaysAndTakesTheSinkCaps)
{
    // The payload travels in two steps: from these peer caps to sink 0, then from sink 0 to src 0,
    // which is given no peer caps of its own here.
    nyx_port_caps upstream_caps{BASE_PORT_CAPS_KIND, 0x77};
    ASSERT_TRUE(reserve(sink(0), 0xa, 0, &upstream_caps));
    ASSERT_TRUE(reserve(src(0), 0xa));
    EXPECT_EQ(links_of(src(0), 0xa), Ports{sink(0)});
    EXPECT_EQ(links_of(sink(0), 0xa), Ports{src(0)});
    EXPECT_EQ(link_count(src(0), 0xa), 1);
    EXPECT_EQ(link_count(sink(0), 0xa), 1);
    EXPECT_EQ(src(0)->caps.caps_payload, 0x77u);

    // A second source on the same stream joins the sink's list behind the first, so the sink's
    // count goes to 2 while src 1 has a single link.
    ASSERT_TRUE(reserve(src(1), 0xa));
    EXPECT_EQ(links_of(sink(0), 0xa), (Ports{src(0), src(1)}));
    EXPECT_EQ(link_count(sink(0), 0xa), 2);
    EXPECT_EQ(links_of(src(1), 0xa), Ports{sink(0)});

    // Links belong to a stream's slot, not to the port: stream 0xb gets its own lists. src 0 may
    // take it because its first holder is again sink 0.
    ASSERT_TRUE(reserve(sink(0), 0xb));
    ASSERT_TRUE(reserve(src(0), 0xb));
    EXPECT_EQ(links_of(src(0), 0xb), Ports{sink(0)});
    EXPECT_EQ(src(0)->port_private->reserved_count, 2);
    EXPECT_EQ(sink(0)->port_private->reserved_count, 2);
    EXPECT_TRUE(lines().empty());
}

TEST_F(Links, SourceLinksTheFirstSinkPortInListOrderThatHoldsTheStream)
{
    // Reserved against list order, so that linking by reservation time would pick sink 3 and fail
    // the test.
    ASSERT_TRUE(reserve(sink(3), 0xa));
    ASSERT_TRUE(reserve(sink(1), 0xa));
    ASSERT_TRUE(reserve(src(0), 0xa));
    EXPECT_EQ(links_of(src(0), 0xa), Ports{sink(1)});
    EXPECT_EQ(links_of(sink(1), 0xa), Ports{src(0)});
    EXPECT_TRUE(links_of(sink(3), 0xa).empty());
    EXPECT_TRUE(lines().empty());
}

TEST_F(Links, ReleaseRemovesTheBackLinksFromEitherEnd)
{
    ASSERT_TRUE(reserve(sink(0), 0xa));
    ASSERT_TRUE(reserve(src(0), 0xa));
    ASSERT_TRUE(reserve(src(1), 0xa));

    // Takes only src 0 out of the sink's list: {src 0, src 1} becomes {src 1}, and the count goes
    // from 2 to 1.
    EXPECT_TRUE(release(src(0), 0xa));
    EXPECT_EQ(base_port_get_stream_data(src(0), 0xa), nullptr);
    EXPECT_EQ(links_of(sink(0), 0xa), Ports{src(1)});
    EXPECT_EQ(link_count(sink(0), 0xa), 1);
    EXPECT_TRUE(release(src(1), 0xa));
    EXPECT_TRUE(links_of(sink(0), 0xa).empty());
    EXPECT_EQ(link_count(sink(0), 0xa), 0);
    EXPECT_TRUE(release(sink(0), 0xa)); // finds its list already empty

    // Now from the sink's end. src 0 loses its link but keeps its slot for 0xb, so its own release
    // must still succeed afterwards.
    ASSERT_TRUE(reserve(sink(0), 0xb));
    ASSERT_TRUE(reserve(src(0), 0xb));
    EXPECT_TRUE(release(sink(0), 0xb));
    EXPECT_TRUE(links_of(src(0), 0xb).empty());
    EXPECT_EQ(link_count(src(0), 0xb), 0);
    EXPECT_TRUE(release(src(0), 0xb));

    for (nyx_port *port : {sink(0), src(0), src(1)})
        EXPECT_EQ(port->port_private->reserved_count, 0);
    EXPECT_TRUE(lines().empty());
}

/* The source port is linked to sink K; the new stream's first holder is L. */
struct OtherSinkCase {
    size_t k;
    size_t l;
    // When true, K could serve the new stream too, yet L comes first in the port list and decides
    // the outcome.
    bool k_holds_the_stream_too;
};

TEST_F(Links, SourceLinkedToOneSinkRefusesAStreamFirstHeldByAnotherSilently)
{
    // K = 0, L = 1 has no row with K holding the stream as well: sink 0 would then be the first
    // holder and the reservation would be allowed.
    const OtherSinkCase cases[] = {{1, 0, false}, {1, 0, true}, {0, 1, false}};
    size_t row = 0;
    for (const OtherSinkCase &c : cases) {
        SCOPED_TRACE(printf_string("K=sink %zu, L=sink %zu, K holds it %d", c.k, c.l,
                                   c.k_holds_the_stream_too));
        nyx_port *source = src(row);
        // Each row has its own source port and identities: 0x10 and 0x11, 0x20 and 0x21, 0x30 and
        // 0x31. Nothing is released between rows, so sink 1 ends with 0x10, 0x20, 0x21 and 0x31,
        // which fills its four slots; another row using it would fail in its setup.
        const uint32_t linked_id = 0x10 * static_cast<uint32_t>(row + 1);
        const uint32_t new_id = linked_id + 1;
        ASSERT_TRUE(reserve(sink(c.k), linked_id));
        ASSERT_TRUE(reserve(source, linked_id));
        ASSERT_TRUE(reserve(sink(c.l), new_id));
        if (c.k_holds_the_stream_too) {
            ASSERT_TRUE(reserve(sink(c.k), new_id));
        }
        log_.clear();
        const std::string before = module_state(h().module());

        EXPECT_FALSE(reserve(source, new_id));
        EXPECT_EQ(base_port_get_stream_data(source, new_id), nullptr);
        EXPECT_EQ(module_state(h().module()), before);
        EXPECT_TRUE(lines().empty());
        row++;
    }
}

TEST_F(Links, SourceReservationWithNoSinkHoldingTheStreamIsUndone)
{
    // Another stream on sink 0 shows that a sink port in use is not enough; it has to hold the
    // identity asked for.
    ASSERT_TRUE(reserve(sink(0), 0xb));
    log_.clear();
    const std::string before = module_state(h().module());
    EXPECT_FALSE(reserve(src(0), 0xa));
    EXPECT_EQ(module_state(h().module()), before);
    EXPECT_EQ(lines(), update_refused_lines());
}

TEST_F(Links, SourceReservationInAModuleWithoutSinkPortsIsUndone)
{
    use_module(
        std::make_unique<ppbase_harness::ModuleHarness>(module_with_source_ports_only("bare", 2)));
    ASSERT_EQ(h().module()->sink_ports, nullptr);
    const std::string before = module_state(h().module());
    EXPECT_FALSE(reserve(src(0), 0xa));
    EXPECT_EQ(module_state(h().module()), before);
    // The lookup reports the empty list first, then the reservation reports that it got no sink
    // port.
    EXPECT_EQ(lines(), (std::vector<std::string>{log_text(log_lines::kPortsForIdentityNoPorts),
                                                 log_text(log_lines::kUpdateNoSinkPorts)}));
}

TEST_F(Links, SourcePortOutsideAnyModuleCannotReserve)
{
    nyx_port *loose = base_port_create("loose_src", NYX_PORT_SRC);
    ASSERT_NE(loose, nullptr);
    // Lives on this stack frame, so the refused reservation must not keep a pointer to it; the
    // check of streams[0] below looks for that.
    nyx_stream_info info{0xa, 0};
    log_.clear();
    EXPECT_FALSE(nyx_host_reserve_stream(loose, nullptr, &info));
    EXPECT_EQ(lines(), update_refused_lines());
    EXPECT_EQ(base_port_get_stream_data(loose, 0xa), nullptr);
    EXPECT_EQ(loose->port_private->streams[0].stream_info, nullptr);
    EXPECT_EQ(loose->port_private->reserved_count, 0);
    EXPECT_EQ(base_port_destroy(loose), 0);
    nyx_port_destroy(loose);
}

/* Ports of a module whose name fills the whole port name all share one
 * name, which lets one source port be linked by hand to two sink ports. */
TEST_F(Links, SourceLinkedToTwoSinkPortsRefusesEveryNewStream)
{
    use_module(
        std::make_unique<ppbase_harness::ModuleHarness>(std::string(BASE_PORT_NAME_SIZE, 'n')));
    ASSERT_STREQ(sink(0)->name, sink(1)->name);
    // Builds a source with stream 0xa linked to sink 0 and 0xb linked to sink 1. The normal path
    // links 0xb to sink 0, its first holder; releasing it there frees src 0's slot for the link by
    // hand, and sink 1 already holds 0xb for the other end.
    ASSERT_TRUE(reserve(sink(0), 0xa));
    ASSERT_TRUE(reserve(sink(0), 0xb));
    ASSERT_TRUE(reserve(sink(1), 0xb));
    ASSERT_TRUE(reserve(src(0), 0xa));
    ASSERT_TRUE(reserve(src(0), 0xb));
    ASSERT_TRUE(release(sink(0), 0xb)); // leaves src 0's stream b unlinked
    ASSERT_EQ(base_port_int_link(src(0), sink(1), 0xb), 0);
    ASSERT_EQ(links_of(src(0), 0xa), Ports{sink(0)});
    ASSERT_EQ(links_of(src(0), 0xb), Ports{sink(1)});
    // Sink 1 is the only holder of 0xc and src 0 is linked to it, but the link to sink 0 still
    // makes the reservation fail.
    ASSERT_TRUE(reserve(sink(1), 0xc));
    log_.clear();
    const std::string before = module_state(h().module());

    EXPECT_FALSE(reserve(src(0), 0xc));
    EXPECT_EQ(module_state(h().module()), before);
    EXPECT_EQ(lines(), (std::vector<std::string>{log_text(log_lines::kLinkedSinkPortsDiffer),
                                                 log_text(log_lines::kUpdateLinkedSinkFailed)}));
}

/* A linked port that has lost its slot for the stream (its record swapped
 * by hand here) stops the release part-way. */
TEST_F(Links, ReleaseStopsAtALinkedPortWithoutTheStream)
{
    ASSERT_TRUE(reserve(sink(0), 0xa));
    ASSERT_TRUE(reserve(src(0), 0xa));
    ASSERT_TRUE(reserve(src(1), 0xa));
    // Fetched before the swap, since a slot is found by the identity in its record and 0xa would
    // no longer lead here.
    base_port_stream_data *src1_slot = base_port_get_stream_data(src(1), 0xa);
    nyx_stream_info *own_record = src1_slot->stream_info;
    nyx_stream_info other_record{0xdead, 0};
    src1_slot->stream_info = &other_record;
    log_.clear();

    // Sink 0's list is {src 0, src 1}. src 0 is unlinked, src 1 is not found, and the release
    // stops there: the sink keeps its slot, its reserved count of 1 and the one remaining link.
    EXPECT_FALSE(release(sink(0), 0xa));
    src1_slot->stream_info = own_record;
    EXPECT_EQ(lines(), (std::vector<std::string>{log_text(log_lines::kUnreserveUnlinkFailed)}));
    EXPECT_EQ(slot_index(sink(0), 0xa), 0);
    EXPECT_EQ(sink(0)->port_private->reserved_count, 1);
    EXPECT_EQ(links_of(sink(0), 0xa), Ports{src(1)});
    EXPECT_EQ(link_count(sink(0), 0xa), 1);
    EXPECT_TRUE(links_of(src(0), 0xa).empty());
    EXPECT_EQ(link_count(src(0), 0xa), 0);

    // With the record back in place the release can simply be repeated; it takes up the link that
    // was left.
    EXPECT_TRUE(release(sink(0), 0xa));
    EXPECT_TRUE(links_of(src(1), 0xa).empty());
}

} // namespace
} // namespace stream_test
