/* base_module_get_ports_for_identity: a new one-element list with the first
 * port of the direction, in list order, that holds the stream; NULL with a
 * line for a bad direction or an empty port list, silently when no port
 * holds it. */
#include "ppbase_harness/host_faults.h"
#include "stream_fixture.h"
#include "support/log_text.h"

namespace stream_test {
namespace {

using PortsForIdentity = StreamTest;
using Ports = std::vector<nyx_port *>;

TEST_F(PortsForIdentity, GivesTheFirstHolderInListOrderNotReservationOrder)
{
    ASSERT_TRUE(reserve(sink(5), 0xa));
    ASSERT_TRUE(reserve(sink(2), 0xa));
    ASSERT_TRUE(reserve(src(3), 0xa));
    ASSERT_TRUE(reserve(src(1), 0xa));
    const struct {
        int32_t direction;
        nyx_port *expected;
    } cases[] = {{NYX_PORT_SINK, sink(2)}, {NYX_PORT_SRC, src(1)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.direction);
        nyx_list *found = base_module_get_ports_for_identity(h().module(), 0xa, c.direction);
        EXPECT_EQ(ports_in(found), Ports{c.expected});
        EXPECT_NE(found, c.direction == NYX_PORT_SINK ? h().module()->sink_ports
                                                      : h().module()->src_ports);
        nyx_list_free_list(found);
    }
    EXPECT_TRUE(lines().empty());
}

/* NULL as for no holder, but with a line of its own, so that a source
 * reservation refused for it (kUpdateNoSinkPorts) can be told from one with no sink. */
TEST_F(PortsForIdentity, WithoutAListNodeGivesNullWithItsOwnLine)
{
    ppbase_harness::HostFaultsOff faults_off;
    ASSERT_TRUE(reserve(sink(0), 0xa));
    ppbase_harness::fail_list_append(1);
    EXPECT_EQ(base_module_get_ports_for_identity(h().module(), 0xa, NYX_PORT_SINK), nullptr);
    ppbase_harness::fail_list_append(1);
    EXPECT_EQ(reserve(src(0), 0xa), NYX_FALSE);
    EXPECT_EQ(lines(), (std::vector<std::string>{log_text(log_lines::kPortsForIdentityNoListNode),
                                                 log_text(log_lines::kPortsForIdentityNoListNode),
                                                 log_text(log_lines::kUpdateNoSinkPorts)}));
    EXPECT_EQ(slot_index(src(0), 0xa), -1);
}

TEST_F(PortsForIdentity, NoHolderGivesNullSilently)
{
    ASSERT_TRUE(reserve(sink(0), 0xa));
    ASSERT_TRUE(reserve(src(0), 0xa));
    EXPECT_EQ(base_module_get_ports_for_identity(h().module(), 0xb, NYX_PORT_SINK), nullptr);
    EXPECT_EQ(base_module_get_ports_for_identity(h().module(), 0xb, NYX_PORT_SRC), nullptr);
    EXPECT_TRUE(lines().empty());
}

TEST_F(PortsForIdentity, BadDirectionIsRefusedWithALine)
{
    ASSERT_TRUE(reserve(sink(0), 0xa));
    for (int32_t direction : {0, 3}) {
        SCOPED_TRACE(direction);
        log_.clear();
        EXPECT_EQ(base_module_get_ports_for_identity(h().module(), 0xa, direction), nullptr);
        EXPECT_EQ(lines(), (std::vector<std::string>{
                               log_text(log_lines::kPortsForIdentityBadDirection, direction)}));
    }
}

TEST_F(PortsForIdentity, EmptyPortListIsRefusedWithALine)
{
    use_module(
        std::make_unique<ppbase_harness::ModuleHarness>(module_with_source_ports_only("bare", 1)));
    EXPECT_EQ(base_module_get_ports_for_identity(h().module(), 0xa, NYX_PORT_SINK), nullptr);
    EXPECT_EQ(lines(), (std::vector<std::string>{log_text(log_lines::kPortsForIdentityNoPorts)}));
}

} // namespace
} // namespace stream_test
