/* Every exported function and installed operation given a NULL module, port,
 * event or payload, or a port whose private record is gone (destroyed with
 * base_port_destroy): it refuses with its line and its failure value instead
 * of reading through the pointer, and the two tear-down calls that free(NULL)
 * resembles do nothing, silently. One row per call. */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base_module.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/events.h"
#include "ppbase_harness/host_lists.h"
#include "ppbase_harness/log_capture.h"
#include "support/log_text.h"
#include "support/named_case.h"

namespace {

using lines = std::vector<std::string>;

/* A module with its ports, and one source and one sink port whose private
 * records were given back: still in the host's hands, no longer ours. */
struct World {
    // Builds the fixture in an order that matters: the two hollow ports are created complete and
    // then lose their private record at once, so each is still a valid host port object whose
    // fields can be read. They are never put into the module's lists.
    World()
    {
        module = base_module_init("M");
        // The first source port of the module's list. Rows also pass it where a sink port belongs,
        // because the refusal they expect comes from the other argument.
        live = static_cast<nyx_port *>(module->src_ports->data);
        hollow_src = base_port_create("H_src", NYX_PORT_SRC);
        hollow_sink = base_port_create("H_sink", NYX_PORT_SINK);
        base_port_destroy(hollow_src);
        base_port_destroy(hollow_sink);
        divert = ppbase_harness::divert_payload({1, 0});
        ack = ppbase_harness::ack_payload({1, 0}, false);
    }
    ~World()
    {
        // The module does not list the hollow ports, so the loop below misses them. Only the
        // host's part is left to free, as the constructor already gave back the private record.
        nyx_port_destroy(hollow_src);
        nyx_port_destroy(hollow_sink);
        // The lists are reached through the module, so the ports must give back their records
        // before base_module_deinit runs.
        for (nyx_list *ports : {module->src_ports, module->sink_ports}) {
            for (nyx_port *port : ppbase_harness::host_list_elements<nyx_port>(ports))
                base_port_destroy(port);
        }
        base_module_deinit(module);
    }
    // The event is built around the address of this World's payload, so it may be used only while
    // the World lives.
    nyx_event divert_event() { return ppbase_harness::divert_event(0x1, &divert); }
    nyx_event ack_event() { return ppbase_harness::ack_event(0x1, &ack); }

    nyx_module *module;
    nyx_port *live;
    nyx_port *hollow_src;
    nyx_port *hollow_sink;
    nyx_buf_divert divert{};
    nyx_buf_divert_ack ack{};
    // Gives the reserve row a stream record that is not NULL. That operation refuses a NULL record
    // with the same line, so the missing private record is then the only possible cause.
    nyx_stream_info info{0x1, 0};
};

// One row of the table. The inner braces of a row, as in {"stream_data_null"}, fill the NamedCase
// base, and the members follow in order.
struct Call : NamedCase {
    /* Makes the call; answers its result as a number (a pointer as 0 or 1). */
    std::function<int64_t(World &)> call;
    // The value expected from call: -1 or 0 depending on the function. Rows for void functions
    // return a fixed 0, so there only the log can show a difference.
    int64_t refused;
    /* The line it writes; NULL for a silent call. */
    std::function<std::string(World &)> line;
};

// Lets a pointer result be compared with refused: NULL becomes 0, and an unexpected hit becomes 1
// whatever its address.
int64_t pointer_result(const void *result) { return result != nullptr ? 1 : 0; }

class UnusableArgument : public ::testing::TestWithParam<Call> {};

// Each row gets its own World, so nothing a call does to a port or module reaches the next row.
TEST_P(UnusableArgument, IsRefusedWithItsLineAndFailureValue)
{
    const Call &c = GetParam();
    World world;
    ASSERT_NE(world.module, nullptr);
    // Created after the World, so that lines written during set-up do not count as the call's.
    ppbase_harness::LogCapture log;
    EXPECT_EQ(c.call(world), c.refused);
    // The whole log is compared, so an extra line fails as surely as a missing one. An empty line
    // function means that no line at all is expected.
    EXPECT_EQ(log.lines(), c.line ? lines{c.line(world)} : lines{});
}

// The table is built before any World exists. A row therefore holds functions that take the World,
// and addresses are looked up only when the row runs.
std::vector<Call> calls()
{
    using W = World;
    // Makes a row's line function: entry is kept by reference and must outlive the table, while
    // the pointer getters are copied and called in the order the line prints them. Without getters
    // the line is formatted with no arguments, as for kReserveRefused.
    auto line = [](const auto &entry, auto... pointers) {
        return [&entry, pointers...](W &w) { return log_text(entry, pointers(w)...); };
    };
    // The declared return type makes this a typed const void pointer, like the other getters,
    // instead of a nullptr_t.
    auto null_ = [](W &) -> const void * { return nullptr; };
    auto hsrc = [](W &w) -> const void * { return w.hollow_src; };
    auto hsink = [](W &w) -> const void * { return w.hollow_sink; };
    auto live = [](W &w) -> const void * { return w.live; };
    // Static, so the lambdas can use it without a capture and the call and its expected line see
    // the same address. It is shared by the rows, so each row whose event contents matter assigns
    // it first.
    static nyx_event g_event; /* an event whose address a line may print */
    auto gev = [](W &) -> const void * { return &g_event; };
    return {
        /* Module functions. */
        {{"module_deinit_null"},
         [](W &) {
             base_module_deinit(nullptr);
             return int64_t{0};
         },
         0,
         nullptr},
        {{"module_set_parent_null"},
         [](W &) {
             // Only the address of the event serves here, as some parent that is not NULL.
             base_module_set_parent(nullptr, &g_event);
             return int64_t{0};
         },
         0,
         nullptr},
        {{"ports_for_identity_null_module"},
         [](W &) {
             // The module is checked before the direction and the lists, so the valid direction
             // plays no part in the result.
             return pointer_result(base_module_get_ports_for_identity(nullptr, 1, NYX_PORT_SINK));
         },
         0,
         line(log_lines::kPortsForIdentityNoModule, null_)},
        {{"process_event_null_port"},
         [](W &w) {
             g_event = ppbase_harness::ordinary_event(1, NYX_EVENT_DOWNSTREAM);
             return int64_t{base_module_process_upstream_event(w.module, nullptr, &g_event)};
         },
         -1,
         line(log_lines::kForwardRefused, null_, gev)},
        {{"process_event_null_event"},
         [](W &w) {
             return int64_t{base_module_process_downstream_event(w.module, w.live, nullptr)};
         },
         -1,
         line(log_lines::kForwardRefused, live, null_)},
        /* Port functions. */
        {{"init_port_data_null"},
         [](W &) { return int64_t{base_port_init_port_data(nullptr)}; },
         -1,
         line(log_lines::kInitPortDataRefused, null_)},
        {{"init_port_data_hollow"},
         [](W &w) { return int64_t{base_port_init_port_data(w.hollow_src)}; },
         -1,
         line(log_lines::kInitPortDataRefused, hsrc)},
        {{"stream_data_null"},
         [](W &) { return pointer_result(base_port_get_stream_data(nullptr, 1)); },
         0,
         line(log_lines::kStreamDataRefused, null_)},
        {{"stream_data_hollow"},
         [](W &w) { return pointer_result(base_port_get_stream_data(w.hollow_sink, 1)); },
         0,
         line(log_lines::kStreamDataRefused, hsink)},
        {{"compatability_null_src"},
         [](W &w) { return int64_t{base_port_check_sink_port_compatability(nullptr, w.live)}; },
         0,
         line(log_lines::kCompatibilityRefused, null_, live)},
        {{"compatability_null_sink"},
         [](W &w) { return int64_t{base_port_check_sink_port_compatability(w.live, nullptr)}; },
         0,
         line(log_lines::kCompatibilityRefused, live, null_)},
        {{"compatability_hollow_src"},
         [](W &w) {
             return int64_t{base_port_check_sink_port_compatability(w.hollow_src, w.live)};
         },
         0,
         line(log_lines::kCompatibilityRefused, hsrc, live)},
        {{"int_link_hollow_src"},
         [](W &w) { return int64_t{base_port_int_link(w.hollow_src, w.live, 1)}; },
         -1,
         line(log_lines::kIntLinkRefused, hsrc, live)},
        {{"int_link_hollow_sink"},
         [](W &w) { return int64_t{base_port_int_link(w.live, w.hollow_sink, 1)}; },
         -1,
         line(log_lines::kIntLinkRefused, live, hsink)},
        {{"fwd_hollow_port"},
         [](W &w) {
             g_event = ppbase_harness::ordinary_event(1, NYX_EVENT_DOWNSTREAM);
             return int64_t{base_port_fwd_event_to_intlinks(w.hollow_sink, &g_event)};
         },
         -1,
         line(log_lines::kForwardRefused, hsink, gev)},
        {{"divert_null_port"},
         [](W &w) {
             g_event = w.divert_event();
             return int64_t{base_port_handle_buf_divert(nullptr, &g_event)};
         },
         -1,
         line(log_lines::kDivertRefused, null_, gev)},
        {{"divert_null_event"},
         [](W &w) { return int64_t{base_port_handle_buf_divert(w.live, nullptr)}; },
         -1,
         line(log_lines::kDivertRefused, live, null_)},
        {{"divert_hollow_port"},
         [](W &w) {
             // The event carries a payload, so the missing record is the only thing wrong. A
             // missing payload has a line of its own, kDivertNoPayload.
             g_event = w.divert_event();
             return int64_t{base_port_handle_buf_divert(w.hollow_sink, &g_event)};
         },
         -1,
         line(log_lines::kDivertRefused, hsink, gev)},
        {{"divert_ack_null_port"},
         [](W &w) {
             g_event = w.ack_event();
             return int64_t{base_port_handle_buf_divert_ack(nullptr, &g_event)};
         },
         -1,
         line(log_lines::kAckRefused, null_, gev)},
        {{"divert_ack_null_event"},
         [](W &w) { return int64_t{base_port_handle_buf_divert_ack(w.live, nullptr)}; },
         -1,
         line(log_lines::kAckRefused, live, null_)},
        {{"divert_ack_hollow_port"},
         [](W &w) {
             g_event = w.ack_event();
             return int64_t{base_port_handle_buf_divert_ack(w.hollow_src, &g_event)};
         },
         -1,
         line(log_lines::kAckRefused, hsrc, gev)},
        /* Installed operations, called through a live port's slots. */
        {{"src_event_func_null_event"},
         [](W &w) { return int64_t{w.live->event_func(w.live, nullptr)}; },
         NYX_FALSE,
         line(log_lines::kSrcEventRefused, live, null_)},
        {{"src_event_func_hollow_port"},
         [](W &w) {
             g_event = w.ack_event();
             // The operation is read from the hollow port itself: base_port_destroy takes the
             // private record, but the host port keeps its function pointers.
             return int64_t{w.hollow_src->event_func(w.hollow_src, &g_event)};
         },
         NYX_FALSE,
         line(log_lines::kSrcEventRefused, hsrc, gev)},
        {{"sink_event_func_null_port"},
         [](W &w) {
             g_event = w.divert_event();
             // The function comes from the hollow sink port because the port argument is NULL and
             // has none to offer.
             return int64_t{w.hollow_sink->event_func(nullptr, &g_event)};
         },
         NYX_FALSE,
         line(log_lines::kSinkEventRefused, null_, gev)},
        {{"sink_event_func_hollow_port"},
         [](W &w) {
             g_event = w.divert_event();
             return int64_t{w.hollow_sink->event_func(w.hollow_sink, &g_event)};
         },
         NYX_FALSE,
         line(log_lines::kSinkEventRefused, hsink, gev)},
        {{"reserve_hollow_port"},
         [](W &w) { return int64_t{w.live->check_caps_reserve(w.hollow_sink, nullptr, &w.info)}; },
         NYX_FALSE,
         line(log_lines::kReserveRefused)},
        {{"unreserve_hollow_port"},
         [](W &w) { return int64_t{w.live->check_caps_unreserve(w.hollow_sink, 1)}; },
         NYX_FALSE,
         line(log_lines::kUnreserveRefused)},
        {{"link_hollow_port"},
         [](W &w) { return int64_t{w.live->ext_link_func(nullptr, w.hollow_src, w.live)}; },
         NYX_FALSE,
         line(log_lines::kExtLinkRefused, hsrc, live)},
        {{"unlink_hollow_port"},
         [](W &w) {
             // Returns nothing, so the expected line is the only evidence that the call was
             // refused.
             w.live->ext_unlink_func(nullptr, w.hollow_src, w.live);
             return int64_t{0};
         },
         0,
         line(log_lines::kExtUnlinkRefused, hsrc, live)},
    };
}

// With the empty prefix the tests are named by suite, test and row only.
INSTANTIATE_TEST_SUITE_P(, UnusableArgument, ::testing::ValuesIn(calls()), CaseName());

/* Specified results for specified inputs stay: a NULL payload keeps its own
 * lines, and the calls above answer as before for a port that is ours. */
TEST(UsableArgument, PayloadlessEventsKeepTheirLinesAndLivePortsTheirAnswers)
{
    World world;
    ASSERT_NE(world.module, nullptr);
    nyx_port *sink = static_cast<nyx_port *>(world.module->sink_ports->data);
    ppbase_harness::LogCapture log;
    nyx_event divert = world.divert_event();
    // Cleared after building, so the event differs from a usable one in its payload alone. The
    // port has its record, which lets the call get as far as the payload check.
    divert.module_event_data = nullptr;
    nyx_event ack = world.ack_event();
    ack.module_event_data = nullptr;
    EXPECT_EQ(base_port_handle_buf_divert(sink, &divert), -1);
    EXPECT_EQ(base_port_handle_buf_divert_ack(world.live, &ack), -1);
    EXPECT_EQ(log.lines(),
              (lines{log_text(log_lines::kDivertNoPayload), log_text(log_lines::kAckNoPayload)}));
    // Drops the two payload lines, so the final check for an empty log covers just the calls from
    // here on.
    log.clear();
    // Calling it on a port that already has its record succeeds silently, whereas the hollow port
    // above gets -1 and a line.
    EXPECT_EQ(base_port_init_port_data(world.live), 0);
    EXPECT_EQ(base_port_check_sink_port_compatability(world.live, sink), 1);
    // No stream was reserved, so no slot holds identity 1. The NULL is the same as for a hollow
    // port, and only the absent log line tells "not found" from "refused".
    EXPECT_EQ(base_port_get_stream_data(world.live, 1), nullptr);
    // The World's address is just a distinct pointer to store and compare.
    base_module_set_parent(world.module, &world);
    EXPECT_EQ(world.module->module_private->parent, &world);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
