/* A module from base_module_init between one upstream and two downstream
 * modules, carrying two streams: diverted buffers fan out, are acknowledged
 * in place by one side and later (dirty) by the other, and each reaches the
 * upstream module as exactly one acknowledgement; afterwards every count is
 * back to zero and tear-down leaves no host list node behind. */
#include <gtest/gtest.h>

#include "event_fixture.h"
#include "nyx_host_actions.h"

namespace {

using namespace event_test;
using ppbase_harness::DivertAnswer;
using ppbase_harness::DivertResult;
using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;
using ppbase_harness::PeerPort;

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

} // namespace
