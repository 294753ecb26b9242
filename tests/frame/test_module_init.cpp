/* base_module_init: the sixteen ports it makes, in which order and under
 * which names, the records it leaves, what it does when the host cannot make
 * a port or the module, and that tearing it down gives everything back. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_module.h"
#include "frame_records.h"
#include "nyx_host_actions.h"
#include "port_create_spy.h"
#include "ppbase_harness/host_faults.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "support/log_text.h"

namespace {

using frame_test::names_in;
using frame_test::numbered;
using frame_test::PortCreateCall;
using frame_test::PortCreateSpy;
using frame_test::ports_in;
using ppbase_harness::LogCapture;
using ppbase_harness::ModuleHarness;
using lines = std::vector<std::string>;

const std::string kInitLine = log_text(log_lines::kModuleInit, "M");
const std::string kPortFailedLines[] = {log_text(log_lines::kPortNoHostPort),
                                        log_text(log_lines::kAddPortFailed)};

class ModuleInit : public ::testing::Test {
protected:
    void SetUp() override { live_nodes_ = nyx_host_live_list_nodes(); }
    void TearDown() override
    {
        nyx_host_fail_port_create(0);
        nyx_host_fail_module_create(0);
        EXPECT_EQ(nyx_host_live_list_nodes(), live_nodes_) << "list nodes left behind";
    }

private:
    int64_t live_nodes_ = 0;
};

TEST_F(ModuleInit, MakesSourceAndSinkPortsAlternatelyAndListsThemByDirection)
{
    PortCreateSpy spy;
    LogCapture log;
    ModuleHarness harness("M", ppbase_harness::Peers::None);
    nyx_module *module = harness.module();
    ASSERT_NE(module, nullptr);

    EXPECT_EQ(log.lines(), lines{kInitLine});
    std::vector<PortCreateCall> expected_calls;
    for (int i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++) {
        expected_calls.push_back({"M_src_" + std::to_string(i), NYX_PORT_SRC});
        expected_calls.push_back({"M_sink_" + std::to_string(i), NYX_PORT_SINK});
    }
    EXPECT_EQ(spy.calls(), expected_calls);
    EXPECT_EQ(names_in(module->src_ports), numbered("M_src_", 8));
    EXPECT_EQ(names_in(module->sink_ports), numbered("M_sink_", 8));

    ASSERT_NE(module->module_private, nullptr);
    EXPECT_EQ(module->module_private->src_port_count, 8);
    EXPECT_EQ(module->module_private->sink_port_count, 8);
    EXPECT_EQ(module->module_private->parent, nullptr);
}

TEST_F(ModuleInit, EveryPortIsFreshAndOwnedByTheModule)
{
    ModuleHarness harness("M", ppbase_harness::Peers::None);
    nyx_module *module = harness.module();
    ASSERT_NE(module, nullptr);
    const std::vector<nyx_port *> sources = ports_in(module->src_ports);
    const std::vector<nyx_port *> sinks = ports_in(module->sink_ports);
    ASSERT_EQ(sources.size(), 8u);
    ASSERT_EQ(sinks.size(), 8u);

    for (const auto &[ports, direction] :
         {std::pair{sources, NYX_PORT_SRC}, std::pair{sinks, NYX_PORT_SINK}}) {
        for (nyx_port *port : ports) {
            frame_test::expect_fresh_port(port, direction);
            ASSERT_NE(port->parent_list, nullptr) << port->name;
            EXPECT_EQ(port->parent_list->data, module) << port->name;
            EXPECT_EQ(port->event_func, ports.front()->event_func) << port->name;
        }
    }
    EXPECT_NE(sources.front()->event_func, sinks.front()->event_func);
}

TEST_F(ModuleInit, InstallsModuleOperations)
{
    ModuleHarness harness("M");
    nyx_module *module = harness.module();
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module->set_mod, nullptr);
    EXPECT_NE(module->query_mod, nullptr);
    for (nyx_module_aux_op_fn aux : {module->aux_op_1, module->aux_op_2, module->aux_op_3}) {
        ASSERT_NE(aux, nullptr);
        EXPECT_EQ(aux(), NYX_TRUE);
    }
}

/* The k-th host port creation fails; ports alternate source, sink. */
struct PortFailure : frame_test::NamedCase {
    int32_t k;
    int src_count;
    int sink_count;
};

class ModuleInitPortFailure : public ModuleInit,
                              public ::testing::WithParamInterface<PortFailure> {};

TEST_P(ModuleInitPortFailure, LeavesThePortOutAndNumbersOnWithoutGap)
{
    const PortFailure &c = GetParam();
    LogCapture log;
    nyx_host_fail_port_create(c.k);
    ModuleHarness harness("M");
    nyx_module *module = harness.module();
    ASSERT_NE(module, nullptr);

    EXPECT_EQ(log.lines(), (lines{kInitLine, kPortFailedLines[0], kPortFailedLines[1]}));
    EXPECT_EQ(names_in(module->src_ports), numbered("M_src_", c.src_count));
    EXPECT_EQ(names_in(module->sink_ports), numbered("M_sink_", c.sink_count));
    EXPECT_EQ(module->module_private->src_port_count, c.src_count);
    EXPECT_EQ(module->module_private->sink_port_count, c.sink_count);
}

INSTANTIATE_TEST_SUITE_P(, ModuleInitPortFailure,
                         ::testing::Values(PortFailure{{"third_source"}, 5, 7, 8},
                                           PortFailure{{"first_sink"}, 2, 8, 7},
                                           PortFailure{{"last_sink"}, 16, 8, 7}),
                         frame_test::CaseName());

/* The two nodes of the list init traverses once to learn the host's
 * traverse, before it makes anything. */
constexpr uint64_t kTraverseProbeNodes = 2;

/* The host cannot make a node of the list init learns the host's traverse
 * with: init fails with its line, having made nothing. */
TEST_F(ModuleInit, WithoutTheTraverseProbesNodesFailsHavingMadeNothing)
{
    ppbase_harness::HostFaultsOff faults_off;
    for (uint64_t k = 1; k <= kTraverseProbeNodes; k++) {
        SCOPED_TRACE("append " + std::to_string(k));
        const int64_t nodes_before = nyx_host_live_list_nodes();
        nyx_host_reset_call_counts();
        LogCapture log;
        ppbase_harness::fail_list_append(static_cast<int32_t>(k));
        EXPECT_EQ(base_module_init("M"), nullptr);
        ppbase_harness::fail_list_append(0);
        EXPECT_EQ(log.lines(), (lines{kInitLine, log_text(log_lines::kInitNoTraverseProbe)}));
        EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_MODULE_CREATE), 0u);
        EXPECT_EQ(nyx_host_live_list_nodes(), nodes_before) << "list nodes left behind";
    }
}

/* The host cannot make the k-th list node of base_module_init past the
 * traverse probe's, for every k: the port it was for is given back like one
 * that could not be made, so that the module lists every port it counts,
 * numbered without gaps, and every listed port names the module as its
 * parent. */
TEST_F(ModuleInit, PortThatCannotBeListedIsGivenBackAndLeftOut)
{
    ppbase_harness::HostFaultsOff faults_off;
    nyx_host_reset_call_counts();
    frame_test::destroy_module(base_module_init("M"));
    const uint64_t appends = ppbase_harness::list_appends_made();
    ASSERT_EQ(appends, kTraverseProbeNodes + 32u);

    for (uint64_t k = kTraverseProbeNodes + 1; k <= appends; k++) {
        SCOPED_TRACE("append " + std::to_string(k));
        const int64_t nodes_before = nyx_host_live_list_nodes();
        LogCapture log;
        ppbase_harness::fail_list_append(static_cast<int32_t>(k));
        nyx_module *module = base_module_init("M");
        ppbase_harness::fail_list_append(0);
        ASSERT_NE(module, nullptr);

        EXPECT_EQ(log.lines(), (lines{kInitLine, kPortFailedLines[1]}));
        const base_module_ctrl *ctrl = module->module_private;
        EXPECT_EQ(names_in(module->src_ports), numbered("M_src_", ctrl->src_port_count));
        EXPECT_EQ(names_in(module->sink_ports), numbered("M_sink_", ctrl->sink_port_count));
        EXPECT_EQ(ctrl->src_port_count + ctrl->sink_port_count, 15);
        for (nyx_list *ports : {module->src_ports, module->sink_ports}) {
            for (nyx_port *port : ports_in(ports)) {
                ASSERT_NE(port->parent_list, nullptr) << port->name;
                EXPECT_EQ(port->parent_list->data, module) << port->name;
                EXPECT_EQ(port->parent_list->next_count, 0) << port->name;
            }
        }
        frame_test::destroy_module(module);
        EXPECT_EQ(nyx_host_live_list_nodes(), nodes_before) << "list nodes left behind";
    }
}

TEST_F(ModuleInit, WithoutAnyPortStillGivesTheModule)
{
    PortCreateSpy spy(PortCreateSpy::Mode::FailAll);
    LogCapture log;
    ModuleHarness harness("M");
    nyx_module *module = harness.module();
    ASSERT_NE(module, nullptr);

    lines expected{kInitLine};
    for (int i = 0; i < 2 * BASE_MODULE_PORTS_PER_DIRECTION; i++)
        expected.insert(expected.end(), std::begin(kPortFailedLines), std::end(kPortFailedLines));
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(spy.calls().size(), 16u);
    EXPECT_EQ(module->src_ports, nullptr);
    EXPECT_EQ(module->sink_ports, nullptr);
    EXPECT_EQ(module->module_private->src_port_count, 0);
    EXPECT_EQ(module->module_private->sink_port_count, 0);
}

TEST_F(ModuleInit, WithoutTheHostModuleGivesNull)
{
    PortCreateSpy spy;
    LogCapture log;
    nyx_host_fail_module_create(1);
    EXPECT_EQ(base_module_init("M"), nullptr);
    EXPECT_EQ(log.lines(), (lines{kInitLine, log_text(log_lines::kInitNoHostModule)}));
    EXPECT_TRUE(spy.calls().empty());
}

/* No name, nothing to make: refused before the host is asked, with no
 * "name=(null)" line. */
TEST_F(ModuleInit, WithoutANameGivesNullAndAsksTheHostNothing)
{
    PortCreateSpy spy;
    LogCapture log;
    nyx_host_reset_call_counts();
    EXPECT_EQ(base_module_init(nullptr), nullptr);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kInitNoName)});
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_MODULE_CREATE), 0u);
    EXPECT_TRUE(spy.calls().empty());
}

/* Port names are cut to BASE_PORT_NAME_SIZE - 1 characters; a cut that
 * takes the number makes all ports of a direction share one name. */
struct LongName : frame_test::NamedCase {
    size_t module_name_length;
    bool src_names_distinct;
    bool sink_names_distinct;
};

class ModuleInitLongName : public ModuleInit, public ::testing::WithParamInterface<LongName> {};

TEST_P(ModuleInitLongName, CutsPortNamesToSixtyThreeCharacters)
{
    const LongName &c = GetParam();
    std::string name;
    while (name.size() < c.module_name_length)
        name += static_cast<char>('a' + name.size() % 26);
    ModuleHarness harness(name);
    nyx_module *module = harness.module();
    ASSERT_NE(module, nullptr);

    struct Direction {
        nyx_list *ports;
        std::string suffix;
        bool distinct;
    };
    for (const Direction &d : {Direction{module->src_ports, "_src_", c.src_names_distinct},
                               Direction{module->sink_ports, "_sink_", c.sink_names_distinct}}) {
        std::vector<std::string> expected;
        for (const std::string &full : numbered(name + d.suffix, 8))
            expected.push_back(full.substr(0, BASE_PORT_NAME_SIZE - 1));
        EXPECT_EQ(names_in(d.ports), expected);
        EXPECT_EQ(expected.front() != expected.back(), d.distinct) << d.suffix;
    }
}

INSTANTIATE_TEST_SUITE_P(, ModuleInitLongName,
                         ::testing::Values(LongName{{"source_names_just_fit"}, 57, true, false},
                                           LongName{{"sixty_characters"}, 60, false, false}),
                         frame_test::CaseName());

TEST_F(ModuleInit, TearDownInOrderGivesEveryListNodeBack)
{
    const int64_t before = nyx_host_live_list_nodes();
    nyx_module *module = base_module_init("M");
    ASSERT_NE(module, nullptr);
    /* One node per port in its direction's list and one in its parent list. */
    EXPECT_EQ(nyx_host_live_list_nodes() - before, 32);
    frame_test::destroy_module(module);
    EXPECT_EQ(nyx_host_live_list_nodes(), before);
}

} // namespace

namespace {

/* A derived module that ignores a refused destroy and ends its module would
 * free the control record under ports still in use: the end is refused
 * while any port made for the module keeps its private record, and goes
 * through once the last is destroyed. Ports are destroyed in a mixed order,
 * so only a count (not a walk of the module's lists) can tell. */
TEST(ModuleDeinit, IsRefusedWhilePortsMadeForTheModuleLiveAndFreesNothing)
{
    nyx_module *module = base_module_init("M");
    ASSERT_NE(module, nullptr);
    base_module_ctrl *ctrl = module->module_private;
    std::vector<nyx_port *> ports = ports_in(module->sink_ports);
    for (nyx_port *port : ports_in(module->src_ports))
        ports.push_back(port);
    ASSERT_EQ(ports.size(), 16u);
    LogCapture log;

    base_module_deinit(module);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDeinitPortsLive, 16, "M")});
    EXPECT_EQ(module->module_private, ctrl);

    for (size_t i = 0; i + 1 < ports.size(); i++)
        ASSERT_EQ(base_port_destroy(ports[i]), 0);
    log.clear();
    base_module_deinit(module);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kDeinitPortsLive, 1, "M")});
    EXPECT_EQ(module->module_private, ctrl);

    ASSERT_EQ(base_port_destroy(ports.back()), 0);
    log.clear();
    base_module_deinit(module);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
