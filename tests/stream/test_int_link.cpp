/* base_port_int_link by hand: idempotent on a linked pair, copying the caps
 * each time; refusals that change nothing; and the sink-port name check. */
#include "stream_fixture.h"
#include "support/log_text.h"

namespace stream_test {
namespace {

using IntLink = StreamTest;
using Ports = std::vector<nyx_port *>;

// Reads both names, so neither port may be null; link_refused prints addresses instead and serves
// the cases with a missing port.
std::string link_failed(nyx_port *src_port, nyx_port *sink_port, uint32_t identity)
{
    return log_text(log_lines::kIntLinkFailed, src_port->name, sink_port->name, identity);
}

std::string link_refused(nyx_port *src_port, nyx_port *sink_port)
{
    return log_text(log_lines::kIntLinkRefused, static_cast<void *>(src_port),
                    static_cast<void *>(sink_port));
}

TEST_F(IntLink, LinkingALinkedPairAgainChangesNothingButTheCaps)
{
    // Reserving src 0 links it to sink 0 by itself. Releasing the sink's stream drops that link,
    // and reserving it again does not bring it back, so both ports hold 0xa with no link between
    // them.
    ASSERT_TRUE(reserve(sink(0), 0xa));
    ASSERT_TRUE(reserve(src(0), 0xa));
    ASSERT_TRUE(release(sink(0), 0xa)); // leaves src 0's stream unlinked
    ASSERT_TRUE(reserve(sink(0), 0xa));
    ASSERT_EQ(link_count(src(0), 0xa), 0);

    // The first round makes the link and the second meets it already made. Lists and counts stay
    // at one entry, while the source's payload follows the sink's from 0x1111 to 0x2222.
    for (uint32_t payload : {0x1111u, 0x2222u}) {
        SCOPED_TRACE(payload);
        sink(0)->caps.caps_payload = payload;
        EXPECT_EQ(base_port_int_link(src(0), sink(0), 0xa), 0);
        EXPECT_EQ(links_of(src(0), 0xa), Ports{sink(0)});
        EXPECT_EQ(links_of(sink(0), 0xa), Ports{src(0)});
        EXPECT_EQ(link_count(src(0), 0xa), 1);
        EXPECT_EQ(link_count(sink(0), 0xa), 1);
        EXPECT_EQ(src(0)->caps.caps_payload, payload);
    }
    EXPECT_TRUE(lines().empty());
}

// One refused call and the exact log lines it must write, in order.
struct RefusedLink {
    const char *what;
    nyx_port *src_port;
    nyx_port *sink_port;
    uint32_t identity;
    std::vector<std::string> lines;
};

/* src 0 holds a and b, linked to sink 0 for a only; sink 0 holds a, sink 1
 * holds a and b; src 1 holds nothing; src 2 holds b, unlinked. */
TEST_F(IntLink, RefusedLinkChangesNothing)
{
    ASSERT_TRUE(reserve(sink(0), 0xa));
    ASSERT_TRUE(reserve(sink(0), 0xb));
    ASSERT_TRUE(reserve(sink(1), 0xa));
    ASSERT_TRUE(reserve(sink(1), 0xb));
    ASSERT_TRUE(reserve(src(0), 0xa));
    ASSERT_TRUE(reserve(src(0), 0xb));
    ASSERT_TRUE(reserve(src(2), 0xb));
    // Done after both source ports have reserved 0xb, so this one release leaves src 0 and src 2
    // holding the stream without a link.
    ASSERT_TRUE(release(sink(0), 0xb));
    // Three different payloads, so that caps copied by a call that is then refused would show in
    // module_state.
    sink(0)->caps.caps_payload = 0x51;
    sink(1)->caps.caps_payload = 0x52;
    src(0)->caps.caps_payload = 0x50;
    const std::string lacks_slot = log_text(log_lines::kIntLinkNoSlot);

    // Built after the setup because the expected lines are made from the names and addresses of
    // this module's ports. A missing slot gives two lines, the lookup's and then the link's; wrong
    // directions or a null port give one.
    const RefusedLink cases[] = {
        {"linked to a sink port of another name",
         src(0),
         sink(1),
         0xa,
         {link_failed(src(0), sink(1), 0xa)}},
        {"source without the stream",
         src(1),
         sink(0),
         0xa,
         {lacks_slot, link_failed(src(1), sink(0), 0xa)}},
        {"sink without the stream",
         src(0),
         sink(0),
         0xb,
         {lacks_slot, link_failed(src(0), sink(0), 0xb)}},
        {"two source ports holding the stream",
         src(0),
         src(2),
         0xb,
         {log_text(log_lines::kIntLinkWrongDirections, src(0)->name, src(2)->name)}},
        {"the ports given the other way round",
         sink(1),
         src(0),
         0xa,
         {log_text(log_lines::kIntLinkWrongDirections, sink(1)->name, src(0)->name)}},
        {"no source port", nullptr, sink(0), 0xa, {link_refused(nullptr, sink(0))}},
        {"no sink port", src(0), nullptr, 0xa, {link_refused(src(0), nullptr)}},
    };
    for (const RefusedLink &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the comparison below sees the lines of this call alone.
        log_.clear();
        const std::string before = module_state(h().module());
        EXPECT_EQ(base_port_int_link(c.src_port, c.sink_port, c.identity), -1);
        EXPECT_EQ(module_state(h().module()), before);
        EXPECT_EQ(lines(), c.lines);
    }
}

TEST_F(IntLink, SinkPortCompatibilityComparesTheLinkedSinkPortsName)
{
    ASSERT_TRUE(reserve(sink(0), 0xa));
    // Here 1 means compatible. With no link on src 0 there is no name to compare, so even sink 1
    // is accepted.
    EXPECT_EQ(base_port_check_sink_port_compatability(src(0), sink(1)), 1); // nothing linked
    // This reservation links src 0 to sink 0. From then on sink 0 still passes, but sink 1, which
    // has another name, gets 0.
    ASSERT_TRUE(reserve(src(0), 0xa));
    EXPECT_EQ(base_port_check_sink_port_compatability(src(0), sink(0)), 1);
    EXPECT_EQ(base_port_check_sink_port_compatability(src(0), sink(1)), 0);
    EXPECT_TRUE(lines().empty());
}

} // namespace
} // namespace stream_test
