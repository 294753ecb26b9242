/* Stream slots of one port: first free slot, the four-stream limit (refused
 * without the port's lock), duplicate identities, caps taken from the peer on
 * sink ports, what a release clears, and the refusals that write a line. */
#include <chrono>
#include <future>

#include "stream_fixture.h"
#include "support/log_text.h"

namespace stream_test {
namespace {

// Reserves and releases streams on single ports and reads the outcome straight from the slots, the
// reserved count and the caps. Source ports need a sink port holding the same stream, so setups
// that use both reserve on the sink first. Refusals are checked by comparing module_state before
// and after, together with the exact log lines, since some refusals are silent and others are not.
// The helper method reserves from a second thread while the calling test thread holds the port's
// lock.
class Slots : public StreamTest {
protected:
    void expect_refused_without_lock(nyx_port *port, uint32_t identity);
};

TEST_F(Slots, ReserveTakesTheFirstFreeSlotAndReleaseClearsAllFourWords)
{
    for (uint32_t id = 0x10; id < 0x14; id++)
        ASSERT_TRUE(reserve(sink(0), id));
    for (uint32_t id = 0x10; id < 0x14; id++)
        EXPECT_EQ(slot_index(sink(0), id), static_cast<int>(id - 0x10));

    // Only its address matters: it gives stream_private a value that is not null, so the check
    // after the release proves that the word was cleared.
    int owner_data = 0;
    base_port_private &priv = *sink(0)->port_private;
    priv.streams[0].stream_private = &owner_data;
    priv.streams[2].stream_private = &owner_data;
    // Frees slots 0 and 2 around the occupied slot 1. The next two reservations must fill these
    // holes in order, 0x20 in slot 0 and 0x21 in slot 2.
    EXPECT_TRUE(release(sink(0), 0x10));
    EXPECT_TRUE(release(sink(0), 0x12));
    for (int released : {0, 2}) {
        const base_port_stream_data &slot = priv.streams[released];
        EXPECT_EQ(slot.stream_private, nullptr);
        EXPECT_EQ(slot.stream_info, nullptr);
        EXPECT_EQ(slot.int_link_list, nullptr);
        EXPECT_EQ(slot.int_link_count, 0);
    }
    EXPECT_EQ(base_port_get_stream_data(sink(0), 0x10), nullptr);
    EXPECT_EQ(base_port_get_stream_data(sink(0), 0x12), nullptr);
    EXPECT_EQ(priv.reserved_count, 2);

    ASSERT_TRUE(reserve(sink(0), 0x20));
    EXPECT_EQ(slot_index(sink(0), 0x20), 0);
    ASSERT_TRUE(reserve(sink(0), 0x21));
    EXPECT_EQ(slot_index(sink(0), 0x21), 2);
    EXPECT_EQ(priv.reserved_count, 4);
    EXPECT_TRUE(lines().empty());
}

/* The full port's lock is held here while another thread reserves on it: the
 * refusal must come without waiting for the lock. */
void Slots::expect_refused_without_lock(nyx_port *port, uint32_t identity)
{
    const std::string before = module_state(h().module());
    pthread_mutex_lock(&port->lock);
    // The async policy forces a separate thread. A deferred call would not start until get(),
    // after the lock is released, and would prove nothing.
    std::future<nyx_boolean> result =
        std::async(std::launch::async, [&] { return reserve(port, identity); });
    // The time limit turns a reservation stuck on the lock into a failed check instead of a hung
    // test.
    const bool returned = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Must come before get(), which waits without a limit: a reservation blocked on the lock could
    // otherwise never finish.
    pthread_mutex_unlock(&port->lock);
    EXPECT_TRUE(returned) << "reserve on a full port waited for the port's lock";
    EXPECT_FALSE(result.get());
    EXPECT_EQ(module_state(h().module()), before);
    EXPECT_TRUE(lines().empty());
}

TEST_F(Slots, FifthStreamIsRefusedSilentlyWithoutTakingTheLock)
{
    for (uint32_t id = 1; id <= 4; id++) {
        ASSERT_TRUE(reserve(sink(0), id));
        ASSERT_TRUE(reserve(src(0), id));
    }
    // Gives stream 5 a holder, so the source port's refusal cannot come from finding no sink port.
    ASSERT_TRUE(reserve(sink(1), 5));
    log_.clear();
    {
        SCOPED_TRACE("sink port");
        expect_refused_without_lock(sink(0), 5);
    }
    {
        SCOPED_TRACE("source port");
        expect_refused_without_lock(src(0), 5);
    }
}

TEST_F(Slots, IdentityAlreadyHeldIsRefusedSilently)
{
    ASSERT_TRUE(reserve(sink(0), 0xa));
    ASSERT_TRUE(reserve(src(0), 0xa));
    log_.clear();
    const std::string before = module_state(h().module());
    // Both ports have three slots free, so it is the identity that causes the refusal and not the
    // four-stream limit.
    for (nyx_port *port : {sink(0), src(0)}) {
        SCOPED_TRACE(port->name);
        EXPECT_FALSE(reserve(port, 0xa)); // a new stream record with the same identity
        EXPECT_EQ(module_state(h().module()), before);
    }
    EXPECT_TRUE(lines().empty());
}

struct CapsCase {
    int32_t stream_type;
    bool with_peer_caps;
    // Speaks of the sink port only; the source port ends with the sink's payload in every case.
    bool sink_takes_peer_payload;
};

/* Each case on its own sink and source port, as caps belong to the port. */
TEST_F(Slots, SinkTakesThePeerCapsPayloadAndTheSourceTakesTheSinks)
{
    // The sink takes the payload only when there are peer caps and the type is not
    // NYX_STREAM_TYPE_NO_CAPS_COPY. Type 3 shows that copying is not tied to type 0.
    const CapsCase cases[] = {
        {0, true, true},
        {3, true, true},
        {NYX_STREAM_TYPE_NO_CAPS_COPY, true, false},
        {0, false, false},
        {NYX_STREAM_TYPE_NO_CAPS_COPY, false, false},
    };
    uint32_t i = 0;
    for (const CapsCase &c : cases) {
        SCOPED_TRACE(
            printf_string("stream type %d, peer caps %d", c.stream_type, c.with_peer_caps));
        nyx_port *sink_port = sink(i);
        nyx_port *src_port = src(i);
        const uint32_t identity = 0x100 + i;
        // Four separate ranges tell where a payload came from: 0xa000 the sink's own, 0xb000 the
        // upstream peer, 0xc000 the source's own, 0xd000 the downstream peer. Case 1 leaves 0xb001
        // on both ports, case 2 leaves 0xa002.
        sink_port->caps.caps_payload = 0xa000 + i;
        src_port->caps.caps_payload = 0xc000 + i;
        nyx_port_caps upstream_caps{7, 0xb000 + i};
        nyx_port_caps downstream_caps{7, 0xd000 + i};

        ASSERT_TRUE(reserve(sink_port, identity, c.stream_type,
                            c.with_peer_caps ? &upstream_caps : nullptr));
        EXPECT_EQ(sink_port->caps.caps_payload,
                  c.sink_takes_peer_payload ? 0xb000 + i : 0xa000 + i);
        EXPECT_EQ(sink_port->caps.caps_kind, BASE_PORT_CAPS_KIND);

        // The downstream caps are offered but must not win, and the no-copy type does not stop the
        // source from taking the sink's payload.
        ASSERT_TRUE(reserve(src_port, identity, c.stream_type,
                            c.with_peer_caps ? &downstream_caps : nullptr));
        EXPECT_EQ(src_port->caps.caps_payload, sink_port->caps.caps_payload);
        EXPECT_EQ(src_port->caps.caps_kind, BASE_PORT_CAPS_KIND);
        i++;
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(Slots, MissingPortOrStreamRecordIsRefusedWithALine)
{
    nyx_port *port = sink(0);
    nyx_stream_info info{0x5, 0};
    // Called through the port's own function pointers so that the nulls reach them as they are. A
    // missing port and a missing record give the same reserve line.
    EXPECT_FALSE(port->check_caps_reserve(nullptr, nullptr, &info));
    EXPECT_FALSE(port->check_caps_reserve(port, nullptr, nullptr));
    EXPECT_FALSE(port->check_caps_unreserve(nullptr, 0x5));
    const std::string reserve_failed = log_text(log_lines::kReserveRefused);
    EXPECT_EQ(lines(), (std::vector<std::string>{reserve_failed, reserve_failed,
                                                 log_text(log_lines::kUnreserveRefused)}));
    EXPECT_EQ(port->port_private->reserved_count, 0);
}

TEST_F(Slots, ReleaseOfAnIdentityNotHeldIsRefusedWithALine)
{
    ASSERT_TRUE(reserve(sink(0), 0xa));
    log_.clear();
    const std::string before = module_state(h().module());
    // Two ways of not holding a stream: 0xbeef is on neither port, while 0xa is on sink 0 but not
    // on sink 1, as each port looks only in its own slots.
    EXPECT_FALSE(release(sink(0), 0xbeef));
    EXPECT_FALSE(release(sink(1), 0xa));
    EXPECT_EQ(module_state(h().module()), before);
    EXPECT_EQ(lines(), (std::vector<std::string>{log_text(log_lines::kUnreserveNotPresent, 0xbeefu),
                                                 log_text(log_lines::kUnreserveNotPresent, 0xau)}));
}

/* A reserved count that has gone wrong (set by hand here) is reported; the
 * slot is released all the same. */
TEST_F(Slots, ReleaseBelowZeroReservedIsReported)
{
    ASSERT_TRUE(reserve(sink(0), 0xa));
    log_.clear();
    base_port_private &priv = *sink(0)->port_private;
    // One slot is in use but the count says 0, so the release takes it to -1 and returns false
    // even though the slot is cleared.
    priv.reserved_count = 0;
    EXPECT_FALSE(release(sink(0), 0xa));
    EXPECT_EQ(lines(), (std::vector<std::string>{log_text(log_lines::kUnreserveCountBelowZero)}));
    EXPECT_EQ(base_port_get_stream_data(sink(0), 0xa), nullptr);
    EXPECT_EQ(priv.reserved_count, -1);
    // Brings the count back in line with the slots, all free by now, before the fixture takes the
    // module down.
    priv.reserved_count = 0;
}

} // namespace
} // namespace stream_test
