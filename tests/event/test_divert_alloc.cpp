/* A divert whose pending-ack record cannot be allocated: nothing is sent or
 * listed and the event and its payload stay as they arrived. Linked with the
 * malloc-fault copy of the library, so it builds its module and its one
 * downstream peer by hand instead of through the harness. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base_module.h"
#include "malloc_faults.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/events.h"
#include "ppbase_harness/log_capture.h"
#include "support/log_text.h"

namespace {

using ppbase_harness::LogCapture;
using lines = std::vector<std::string>;

constexpr uint32_t kA = 0x10001;
const std::string kMallocFailed = log_text(log_lines::kDivertNoMemory);

/* Events reaching the downstream peer. */
int diverts_received = 0;

nyx_boolean count_event(nyx_port *, nyx_event *)
{
    diverts_received++;
    return NYX_TRUE;
}

nyx_port *port_at(nyx_list *ports, int index)
{
    for (; index > 0; index--)
        ports = ports->next[0];
    return static_cast<nyx_port *>(ports->data);
}

/* M's sink_0 and src_0 carry stream kA; src_0's peer counts what it receives. */
class DivertAllocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        live_nodes_ = nyx_host_live_list_nodes();
        diverts_received = 0;
        module_ = base_module_init("M");
        ASSERT_NE(module_, nullptr);
        sink_ = port_at(module_->sink_ports, 0);
        src_ = port_at(module_->src_ports, 0);
        peer_ = nyx_port_create("down", NYX_PORT_SINK);
        ASSERT_NE(peer_, nullptr);
        peer_->event_func = count_event;
        ASSERT_TRUE(src_->ext_link_func(nullptr, src_, peer_));
        ASSERT_TRUE(nyx_host_reserve_stream(sink_, nullptr, &stream_));
        ASSERT_TRUE(nyx_host_reserve_stream(src_, nullptr, &stream_));
    }
    void TearDown() override
    {
        malloc_faults_fail_nth(0);
        if (module_ == nullptr)
            return;
        nyx_host_release_stream(src_, kA);
        nyx_host_release_stream(sink_, kA);
        src_->ext_unlink_func(nullptr, src_, peer_);
        nyx_port_destroy(peer_);
        for (nyx_list *ports : {module_->src_ports, module_->sink_ports}) {
            for (int i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++)
                base_port_destroy(port_at(ports, i));
        }
        base_module_deinit(module_);
        EXPECT_EQ(nyx_host_live_list_nodes(), live_nodes_) << "list nodes left behind";
    }

    nyx_event divert_event()
    {
        payload_.frame_id = 4;
        payload_.buf_idx = 1;
        payload_.acked_in_place = 5;
        payload_.buf_dirty = 6;
        return ppbase_harness::divert_event(kA, &payload_);
    }

    void expect_untouched(const nyx_event &event, const nyx_event &sent)
    {
        EXPECT_EQ(std::memcmp(&event, &sent, sizeof(event)), 0);
        EXPECT_EQ(payload_.frame_id, 4);
        EXPECT_EQ(payload_.buf_idx, 1);
        EXPECT_EQ(payload_.acked_in_place, 5u);
        EXPECT_EQ(payload_.buf_dirty, 6u);
        EXPECT_EQ(diverts_received, 0);
        EXPECT_EQ(sink_->port_private->pending_acks, nullptr);
        EXPECT_EQ(sink_->port_private->pending_ack_count, 0);
    }

    nyx_module *module_ = nullptr;
    nyx_port *sink_ = nullptr;
    nyx_port *src_ = nullptr;
    nyx_port *peer_ = nullptr;
    nyx_stream_info stream_{kA, 0};
    nyx_buf_divert payload_{};

private:
    int64_t live_nodes_ = 0;
};

TEST_F(DivertAllocation, WithoutRecordSendsNothingAndLeavesEventAndPayloadAlone)
{
    LogCapture log;
    nyx_event event = divert_event();
    const nyx_event sent = event;
    malloc_faults_fail_nth(1);
    EXPECT_EQ(base_port_handle_buf_divert(sink_, &event), -1);
    EXPECT_EQ(log.lines(), lines{kMallocFailed});
    expect_untouched(event, sent);

    log.clear();
    malloc_faults_fail_nth(1);
    EXPECT_EQ(nyx_host_deliver_event(sink_, &event), NYX_FALSE);
    EXPECT_EQ(log.lines(), lines{kMallocFailed}) << "the sink's event function adds no line";
    expect_untouched(event, sent);
}

} // namespace
