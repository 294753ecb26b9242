/* The module operations base_module_init installs (set_mod, query_mod) and
 * the control record helpers (base_module_create_ctrl, base_module_set_parent). */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base_module.h"
#include "frame_records.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "support/log_text.h"

namespace {

using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;
using lines = std::vector<std::string>;

// The setup, the call and the final lookup share this identity, so a type recorded beforehand is
// the very one set_mod finds.
constexpr uint32_t kIdentity = 0x00030001;

struct SetModCase : frame_test::NamedCase {
    bool already_typed;
    // 1 when the host has no type for the identity, 0 when it has one; the lookup and the add are
    // expected once in both cases.
    uint64_t remove_calls;
};

class SetMod : public ::testing::TestWithParam<SetModCase> {};

TEST_P(SetMod, ReplacesTheTypeOnlyWhenTheHostHasNoneForTheIdentity)
{
    const SetModCase &c = GetParam();
    ModuleHarness harness("M");
    nyx_module *module = harness.module();
    ASSERT_NE(module, nullptr);
    if (c.already_typed) {
        ASSERT_EQ(nyx_module_add_type(module, 5, kIdentity), NYX_TRUE);
    }
    // Counting starts here so that the harness's calls and the setup's own add stay out of the
    // figures below, which are for set_mod alone.
    nyx_host_reset_call_counts();
    LogCapture log;

    module->set_mod(module, 7, kIdentity);

    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_MODULE_FIND_TYPE), 1u);
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_MODULE_REMOVE_TYPE), c.remove_calls);
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_MODULE_ADD_TYPE), 1u);
    // Starts at a value other than 7, so a lookup that wrote nothing fails the check. The typed
    // case began with 5, so reading 7 there shows that the add took the place of the old type.
    uint32_t type = 0;
    EXPECT_EQ(nyx_host_module_type(module, kIdentity, &type), NYX_TRUE);
    EXPECT_EQ(type, 7u);
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(, SetMod,
                         ::testing::Values(SetModCase{{"untyped_identity"}, false, 1},
                                           SetModCase{{"typed_identity"}, true, 0}),
                         frame_test::CaseName());

TEST(SetModNull, LogsAndCallsNoHostFunction)
{
    ModuleHarness harness("M");
    ASSERT_NE(harness.module(), nullptr);
    nyx_host_reset_call_counts();
    LogCapture log;
    // The slot is read from the live module; only the argument is null.
    harness.module()->set_mod(nullptr, 7, kIdentity);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kSetModNoModule)});
    for (nyx_host_call call : {NYX_HOST_CALL_MODULE_FIND_TYPE, NYX_HOST_CALL_MODULE_REMOVE_TYPE,
                               NYX_HOST_CALL_MODULE_ADD_TYPE})
        EXPECT_EQ(nyx_host_call_count(call), 0u);
}

struct QueryModCase : frame_test::NamedCase {
    bool with_module;
    bool with_buffer;
};

class QueryMod : public ::testing::TestWithParam<QueryModCase> {};

TEST_P(QueryMod, AnswersTrueForBothAndLeavesTheBufferAlone)
{
    const QueryModCase &c = GetParam();
    ModuleHarness harness("M");
    ASSERT_NE(harness.module(), nullptr);
    unsigned char buffer[32];
    // A known pattern makes a write of any other byte value show up in the loop at the end.
    std::memset(buffer, 0xa5, sizeof(buffer));
    nyx_module *module = c.with_module ? harness.module() : nullptr;
    void *query_buf = c.with_buffer ? buffer : nullptr;
    LogCapture log;

    // Called through the harness's module in every case, since the module under test may be null
    // and has no slot to read then.
    const nyx_boolean answer = harness.module()->query_mod(module, query_buf);

    // Both pointers are needed: one missing gives NYX_FALSE and a single line that prints the two
    // as they were passed.
    const bool valid = c.with_module && c.with_buffer;
    EXPECT_EQ(answer, valid ? NYX_TRUE : NYX_FALSE);
    lines expected;
    if (!valid)
        expected.push_back(
            log_text(log_lines::kQueryModRefused, static_cast<void *>(module), query_buf));
    EXPECT_EQ(log.lines(), expected);
    // Checked in the refused cases too; ASSERT stops at the first changed byte instead of
    // reporting up to 32 of them.
    for (unsigned char byte : buffer)
        ASSERT_EQ(byte, 0xa5);
}

INSTANTIATE_TEST_SUITE_P(, QueryMod,
                         ::testing::Values(QueryModCase{{"both"}, true, true},
                                           QueryModCase{{"no_buffer"}, true, false},
                                           QueryModCase{{"no_module"}, false, true},
                                           QueryModCase{{"neither"}, false, false}),
                         frame_test::CaseName());

TEST(ModuleCtrl, CreateCtrlGivesAllZeroFields)
{
    base_module_ctrl *ctrl = base_module_create_ctrl();
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(ctrl->sink_port_count, 0);
    EXPECT_EQ(ctrl->src_port_count, 0);
    EXPECT_EQ(ctrl->parent, nullptr);
    // The record belongs to the caller and is released with plain free.
    std::free(ctrl);
}

TEST(ModuleCtrl, SetParentStoresTheValueAndNothingElse)
{
    ModuleHarness harness("M");
    nyx_module *module = harness.module();
    ASSERT_NE(module, nullptr);
    // Only the address matters here: it is compared and never read through.
    int parent = 0;
    base_module_set_parent(module, &parent);
    EXPECT_EQ(module->module_private->parent, &parent);
    // Both counts were 8 before the call, so a store that strayed into its neighbours would show
    // here.
    EXPECT_EQ(module->module_private->src_port_count, 8);
    EXPECT_EQ(module->module_private->sink_port_count, 8);
    // Null is stored like any other value. It also removes the address of the local parent, which
    // goes out of scope before harness is torn down.
    base_module_set_parent(module, nullptr);
    EXPECT_EQ(module->module_private->parent, nullptr);
}

} // namespace
