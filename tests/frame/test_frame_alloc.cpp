/* base_module_init when one of the library's own allocations fails: the
 * control record (no module is given) or a port's private record (the port
 * is left out and its host port given back). Linked with the malloc-fault
 * copy of the library, so it uses no ModuleHarness. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_module.h"
#include "frame_records.h"
#include "malloc_faults.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"
#include "support/log_text.h"

namespace {

using frame_test::names_in;
using frame_test::numbered;
using ppbase_harness::LogCapture;
using lines = std::vector<std::string>;

const std::string kInitLine = log_text(log_lines::kModuleInit, "M");

class FrameAllocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        live_nodes_ = nyx_host_live_list_nodes();
        nyx_host_reset_call_counts();
    }
    void TearDown() override
    {
        malloc_faults_fail_nth(0);
        EXPECT_EQ(nyx_host_live_list_nodes(), live_nodes_) << "list nodes left behind";
    }

private:
    int64_t live_nodes_ = 0;
};

TEST_F(FrameAllocation, WithoutControlRecordGivesTheModuleBackAndNull)
{
    LogCapture log;
    malloc_faults_fail_nth(1);
    EXPECT_EQ(base_module_init("M"), nullptr);
    EXPECT_EQ(log.lines(), (lines{kInitLine, log_text(log_lines::kCtrlNoMemory),
                                  log_text(log_lines::kInitNoCtrl)}));
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_MODULE_CREATE), 1u);
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_MODULE_DESTROY), 1u);
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_PORT_CREATE), 0u);
}

/* The library's k-th malloc in base_module_init fails: the control record
 * is the first, then one private record per port, source and sink in turn. */
struct PrivateFailure : frame_test::NamedCase {
    int k;
    int src_count;
    int sink_count;
};

class FrameAllocationPort : public FrameAllocation,
                            public ::testing::WithParamInterface<PrivateFailure> {};

TEST_P(FrameAllocationPort, LeavesThePortOutAndGivesTheHostPortBack)
{
    const PrivateFailure &c = GetParam();
    LogCapture log;
    malloc_faults_fail_nth(c.k);
    nyx_module *module = base_module_init("M");
    malloc_faults_fail_nth(0);
    ASSERT_NE(module, nullptr);

    EXPECT_EQ(log.lines(), (lines{kInitLine, log_text(log_lines::kPortNoMemory),
                                  log_text(log_lines::kAddPortFailed)}));
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_PORT_CREATE), 16u);
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_PORT_DESTROY), 1u);
    EXPECT_EQ(names_in(module->src_ports), numbered("M_src_", c.src_count));
    EXPECT_EQ(names_in(module->sink_ports), numbered("M_sink_", c.sink_count));
    EXPECT_EQ(module->module_private->src_port_count, c.src_count);
    EXPECT_EQ(module->module_private->sink_port_count, c.sink_count);
    frame_test::destroy_module(module);
}

INSTANTIATE_TEST_SUITE_P(, FrameAllocationPort,
                         ::testing::Values(PrivateFailure{{"first_source"}, 2, 7, 8},
                                           PrivateFailure{{"third_source"}, 6, 7, 8},
                                           PrivateFailure{{"last_sink"}, 17, 8, 7}),
                         frame_test::CaseName());

} // namespace
