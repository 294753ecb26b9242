/* What the internal links cost in host list nodes: one node per link at
 * each end, whatever the number of ports a sink port's slot links, and a
 * release that makes none and takes back exactly its link's two. */
#include <gtest/gtest.h>

#include <cstdint>

#include "nyx_host_actions.h"
#include "ppbase_harness/host_faults.h"
#include "stream_fixture.h"

namespace stream_test {
namespace {

using ppbase_harness::list_appends_made;

constexpr uint32_t kX = 0x601;

class LinkNodes : public StreamTest {};

/* For n = 1 to 8 source ports linked to one sink slot: the sink slot lists
 * n nodes and each source slot one, all the module's nodes are those 2n, and
 * the n-th link appended one node at each end (and the one-element list of
 * the sink port lookup, given back before the reservation returns). */
TEST_F(LinkNodes, EachLinkIsOneNodeAtEachEnd)
{
    ASSERT_EQ(reserve(sink(0), kX), NYX_TRUE);
    const int64_t nodes_before = nyx_host_live_list_nodes();
    for (int n = 1; n <= BASE_MODULE_PORTS_PER_DIRECTION; n++) {
        SCOPED_TRACE("link " + std::to_string(n));
        const uint64_t appends = list_appends_made();
        ASSERT_EQ(reserve(src(static_cast<size_t>(n - 1)), kX), NYX_TRUE);
        EXPECT_EQ(list_appends_made() - appends, 3u);
        EXPECT_EQ(links_of(sink(0), kX).size(), static_cast<size_t>(n));
        for (int i = 0; i < n; i++)
            EXPECT_EQ(links_of(src(static_cast<size_t>(i)), kX).size(), 1u);
        EXPECT_EQ(nyx_host_live_list_nodes() - nodes_before, 2 * n);
    }
    expect_consistent(h().module());
}

/* A release of one of eight linked source ports makes no node and frees its
 * link's two: the sink slot keeps the other seven in their order. */
TEST_F(LinkNodes, AReleaseMakesNoNodeAndFreesItsTwo)
{
    ASSERT_EQ(reserve(sink(0), kX), NYX_TRUE);
    for (size_t i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++)
        ASSERT_EQ(reserve(src(i), kX), NYX_TRUE);
    const int64_t nodes_before = nyx_host_live_list_nodes();
    const uint64_t appends = list_appends_made();
    ASSERT_EQ(release(src(3), kX), NYX_TRUE);
    EXPECT_EQ(list_appends_made(), appends);
    EXPECT_EQ(nyx_host_live_list_nodes(), nodes_before - 2);
    EXPECT_EQ(links_of(sink(0), kX),
              (std::vector<nyx_port *>{src(0), src(1), src(2), src(4), src(5), src(6), src(7)}));
    EXPECT_EQ(link_count(sink(0), kX), 7);
    expect_consistent(h().module());
}

} // namespace
} // namespace stream_test
