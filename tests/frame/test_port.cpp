/* base_port_create, base_port_destroy and base_port_init_port_data on ports
 * made outside a module and on a module's ports with reserved streams; a
 * port without a name is not made, and one that holds streams is not
 * destroyed. */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base_port.h"
#include "frame_records.h"
#include "nyx_host_actions.h"
#include "port_create_spy.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "support/log_text.h"

namespace {

using frame_test::OwnedPort;
using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;
using lines = std::vector<std::string>;

struct DirectionCase : frame_test::NamedCase {
    int32_t direction;
    bool source_event_function;
};

class PortCreate : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(PortCreate, KeepsTheDirectionAndPicksTheEventFunctionBySourceOrNot)
{
    const DirectionCase &c = GetParam();
    OwnedPort source("S", NYX_PORT_SRC);
    OwnedPort sink("K", NYX_PORT_SINK);
    LogCapture log;
    OwnedPort port("P", c.direction);
    ASSERT_NE(port.get(), nullptr);
    ASSERT_NE(source.get(), nullptr);
    ASSERT_NE(sink.get(), nullptr);

    frame_test::expect_fresh_port(port.get(), c.direction);
    EXPECT_STREQ(port->name, "P");
    EXPECT_NE(source->event_func, sink->event_func);
    EXPECT_EQ(port->event_func, c.source_event_function ? source->event_func : sink->event_func);
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(, PortCreate,
                         ::testing::Values(DirectionCase{{"source"}, NYX_PORT_SRC, true},
                                           DirectionCase{{"sink"}, NYX_PORT_SINK, false},
                                           DirectionCase{{"zero"}, 0, false},
                                           DirectionCase{{"three"}, 3, false}),
                         frame_test::CaseName());

TEST(PortCreateWithoutName, IsRefusedWithoutAskingTheHost)
{
    frame_test::PortCreateSpy spy;
    LogCapture log;
    EXPECT_EQ(base_port_create(nullptr, NYX_PORT_SINK), nullptr);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kPortNoName)});
    EXPECT_TRUE(spy.calls().empty());
}

TEST(PortDestroy, RefusesNullPort)
{
    LogCapture log;
    EXPECT_EQ(base_port_destroy(nullptr), -1);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDestroyNoPort)});
}

TEST(PortDestroy, RefusesAPortWithoutPrivateRecordSoASecondDestroyIsHarmless)
{
    nyx_port *port = base_port_create("P", NYX_PORT_SRC);
    ASSERT_NE(port, nullptr);
    LogCapture log;
    EXPECT_EQ(base_port_destroy(port), 0);
    EXPECT_EQ(port->port_private, nullptr);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(base_port_destroy(port), -1);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDestroyNoPrivate)});
    nyx_port_destroy(port);
}

/* A port that holds streams is refused, with nothing freed: a source port
 * linked to it still reaches its record when it releases its own stream
 * (which used to read freed memory). Once its streams are released the
 * destroy goes through. */
TEST(PortDestroy, RefusesAPortThatHoldsStreamsUntilTheyAreReleased)
{
    ModuleHarness harness("M", ppbase_harness::Peers::None);
    nyx_port *sink = harness.sink_port(0);
    nyx_port *src = harness.src_port(0);
    ASSERT_EQ(harness.reserve(sink, 0x11), NYX_TRUE);
    ASSERT_EQ(harness.reserve(src, 0x11), NYX_TRUE);
    ASSERT_EQ(harness.reserve(sink, 0x22), NYX_TRUE);
    base_port_private *priv = sink->port_private;
    LogCapture log;

    EXPECT_EQ(base_port_destroy(sink), -1);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDestroyHoldsStreams, "M_sink_0", 2)});
    EXPECT_EQ(sink->port_private, priv);
    EXPECT_EQ(priv->reserved_count, 2);

    EXPECT_EQ(harness.release(src, 0x11), NYX_TRUE);
    EXPECT_EQ(priv->streams[0].int_link_count, 0) << "the link went from the sink's record";
    EXPECT_EQ(harness.release(sink, 0x22), NYX_TRUE);
    log.clear();
    EXPECT_EQ(base_port_destroy(sink), -1);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDestroyHoldsStreams, "M_sink_0", 1)});

    EXPECT_EQ(harness.release(sink, 0x11), NYX_TRUE);
    log.clear();
    EXPECT_EQ(base_port_destroy(sink), 0);
    EXPECT_EQ(sink->port_private, nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST(PortInitPortData, ClearsOnlyTheStreamPrivateWords)
{
    ModuleHarness harness("M");
    nyx_port *sink = harness.sink_port(0);
    ASSERT_NE(sink, nullptr);
    /* The source reservation links slot 0 of the sink port back to it. */
    ASSERT_EQ(harness.reserve(sink, 0x11), NYX_TRUE);
    ASSERT_EQ(harness.reserve(harness.src_port(0), 0x11), NYX_TRUE);
    ASSERT_EQ(harness.reserve(sink, 0x22), NYX_TRUE);
    base_port_private &priv = *sink->port_private;
    int derived_data[BASE_PORT_MAX_STREAMS];
    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++)
        priv.streams[i].stream_private = &derived_data[i];
    base_port_stream_data before[BASE_PORT_MAX_STREAMS];
    std::copy(std::begin(priv.streams), std::end(priv.streams), before);
    ASSERT_EQ(before[0].int_link_count, 1);
    LogCapture log;

    EXPECT_EQ(base_port_init_port_data(sink), 0);

    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(priv.streams[i].stream_private, nullptr);
        EXPECT_EQ(priv.streams[i].stream_info, before[i].stream_info);
        EXPECT_EQ(priv.streams[i].int_link_list, before[i].int_link_list);
        EXPECT_EQ(priv.streams[i].int_link_count, before[i].int_link_count);
    }
    EXPECT_EQ(priv.reserved_count, 2);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace

namespace {

/* A port with a peer is still reachable from it: the peer's next event would
 * read the freed record. Refused until the host parts them, however many
 * links the count holds. */
TEST(PortDestroy, RefusesAPortThatStillHasAPeerUntilItIsParted)
{
    ModuleHarness harness("M");
    nyx_port *sink = harness.sink_port(0);
    nyx_port *peer = harness.upstream(0).port();
    ASSERT_EQ(sink->ext_link_func(nullptr, sink, peer), NYX_TRUE); /* a second link */
    base_port_private *priv = sink->port_private;
    LogCapture log;

    EXPECT_EQ(base_port_destroy(sink), -1);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDestroyHasPeer, "M_sink_0", 2)});
    EXPECT_EQ(sink->port_private, priv);

    sink->ext_unlink_func(nullptr, sink, peer);
    log.clear();
    EXPECT_EQ(base_port_destroy(sink), -1);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDestroyHasPeer, "M_sink_0", 1)});
    nyx_host_part_ports(peer, sink);
    log.clear();
    EXPECT_EQ(base_port_destroy(sink), 0);
    EXPECT_TRUE(log.lines().empty());
}

/* "Holds streams" is a slot still set: a port whose reserved count went
 * below zero (line 363) with every slot free is not kept for ever. */
TEST(PortDestroy, DestroysAPortWhoseCountFellBelowZeroOnceItsSlotsAreFree)
{
    ModuleHarness harness("M", ppbase_harness::Peers::None);
    nyx_port *sink = harness.sink_port(0);
    ASSERT_EQ(harness.reserve(sink, 0x11), NYX_TRUE);
    sink->port_private->reserved_count = 0; /* as a derived module's stray write leaves it */
    LogCapture log;
    EXPECT_EQ(harness.release(sink, 0x11), NYX_FALSE);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kUnreserveCountBelowZero)});
    log.clear();

    EXPECT_EQ(base_port_destroy(sink), 0);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
