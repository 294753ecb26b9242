/* A divert whose pending-ack record cannot be allocated: nothing is sent or
 * listed and the event and its payload stay as they arrived. One whose
 * sink port's last stream goes while the record is being made: nothing is
 * sent or owed, and the buffer is the caller's again at once. Linked with the
 * malloc-fault copy of the library and the harness built over it. */
#include <cstring>

#include "event_fixture.h"
#include "malloc_faults.h"
#include "support/log_text.h"

namespace event_test {
namespace {

const std::string kMallocFailed = log_text(log_lines::kDivertNoMemory);

/* sink0 and src0 carry stream kA; down0 counts what reaches src0's peer. */
class DivertAllocation : public ModuleFixture {
protected:
    void SetUp() override { open_stream(h, 0, {0}, kA); }
    void TearDown() override { malloc_faults_fail_nth(0); }

    /* Sends the divert through entry with its record's allocation failing. */
    void expect_refused_untouched(int32_t (*entry)(nyx_port *, nyx_event *), int32_t refusal)
    {
        DivertEvent divert(kA, 4, 1, /*acked=*/5, /*dirty=*/6);
        const nyx_event sent = divert.event;
        const nyx_buf_divert payload = divert.payload;
        const int64_t live_nodes = nyx_host_live_list_nodes();
        malloc_faults_fail_nth(1);
        EXPECT_EQ(entry(sink0, &divert.event), refusal);
        EXPECT_EQ(log.lines(), lines{kMallocFailed}) << "and no line of the caller's own";
        EXPECT_EQ(std::memcmp(&divert.event, &sent, sizeof(sent)), 0);
        EXPECT_EQ(std::memcmp(&divert.payload, &payload, sizeof(payload)), 0);
        EXPECT_EQ(down0.received_count(), 0u);
        EXPECT_EQ(sink0->port_private->pending_acks, nullptr);
        EXPECT_EQ(sink0->port_private->pending_ack_count, 0);
        EXPECT_EQ(nyx_host_live_list_nodes(), live_nodes) << "list nodes left behind";
    }
};

TEST_F(DivertAllocation, WithoutRecordSendsNothingAndLeavesEventAndPayloadAlone)
{
    expect_refused_untouched(base_port_handle_buf_divert, -1);
}

TEST_F(DivertAllocation, AtTheSinkPortsEventFunctionTheRefusalAddsNoLine)
{
    expect_refused_untouched(nyx_host_deliver_event, NYX_FALSE);
}

/* The release lands between the divert's reading of the links and the
 * listing of its record: no drain will ever see the record, and no send was
 * made, so nothing can answer. */
TEST_F(DivertAllocation, WhoseStreamsGoWhileItsRecordIsMadeIsAcknowledgedInPlace)
{
    struct Release {
        ppbase_harness::ModuleHarness *harness;
        nyx_port *sink;
        nyx_boolean released;
    } release{&h, sink0, NYX_FALSE};
    malloc_faults_run_at_nth(
        1,
        [](void *arg) {
            auto *r = static_cast<Release *>(arg);
            r->released = r->harness->release(r->sink, kA);
        },
        &release);
    const ppbase_harness::DivertResult r = h.push_divert(sink0, kA, {4, 1});
    malloc_faults_run_at_nth(0, nullptr, nullptr);
    EXPECT_EQ(release.released, NYX_TRUE);
    EXPECT_EQ(r.delivered, NYX_TRUE);
    EXPECT_EQ(r.acked_in_place, 1u) << "never later with nothing owed";
    EXPECT_EQ(r.buf_dirty, 0u);
    EXPECT_EQ(r.identity_after, kA);
    EXPECT_EQ(down0.received_count(), 0u);
    EXPECT_EQ(sink0->port_private->pending_ack_count, 0);
    EXPECT_TRUE(up.received().empty());
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace event_test
