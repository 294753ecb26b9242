/* Every exported function and installed operation given a NULL module, port,
 * event or payload, or a port whose private record is gone (destroyed with
 * base_port_destroy): it refuses with its line and its failure value instead
 * of reading through the pointer, and the two tear-down calls that free(NULL)
 * resembles do nothing, silently. One row per call. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base_module.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/events.h"
#include "ppbase_harness/log_capture.h"
#include "support/host_lists.h"
#include "support/named_case.h"

namespace {

using lines = std::vector<std::string>;

/* A module with its ports, and one source and one sink port whose private
 * records were given back: still in the host's hands, no longer ours. */
struct World {
    World()
    {
        module = base_module_init("M");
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
        nyx_port_destroy(hollow_src);
        nyx_port_destroy(hollow_sink);
        for (nyx_list *ports : {module->src_ports, module->sink_ports}) {
            for (nyx_port *port : host_list_elements<nyx_port>(ports))
                base_port_destroy(port);
        }
        base_module_deinit(module);
    }
    nyx_event divert_event() { return ppbase_harness::divert_event(0x1, &divert); }
    nyx_event ack_event() { return ppbase_harness::ack_event(0x1, &ack); }

    nyx_module *module;
    nyx_port *live;
    nyx_port *hollow_src;
    nyx_port *hollow_sink;
    nyx_buf_divert divert{};
    nyx_buf_divert_ack ack{};
    nyx_stream_info info{0x1, 0};
};

std::string text(const char *format, const void *a = nullptr, const void *b = nullptr)
{
    char out[256];
    std::snprintf(out, sizeof(out), format, a, b);
    return out;
}

struct Call : NamedCase {
    /* Makes the call; answers its result as a number (a pointer as 0 or 1). */
    std::function<int64_t(World &)> call;
    int64_t refused;
    /* The line it writes; NULL for a silent call. */
    std::function<std::string(World &)> line;
};

int64_t pointer_result(const void *result) { return result != nullptr ? 1 : 0; }

class UnusableArgument : public ::testing::TestWithParam<Call> {};

TEST_P(UnusableArgument, IsRefusedWithItsLineAndFailureValue)
{
    const Call &c = GetParam();
    World world;
    ASSERT_NE(world.module, nullptr);
    ppbase_harness::LogCapture log;
    EXPECT_EQ(c.call(world), c.refused);
    EXPECT_EQ(log.lines(), c.line ? lines{c.line(world)} : lines{});
}

std::vector<Call> calls()
{
    using W = World;
    auto line = [](const char *format, auto first, auto second) {
        return [=](W &w) { return text(format, first(w), second(w)); };
    };
    auto null_ = [](W &) -> const void * { return nullptr; };
    auto hsrc = [](W &w) -> const void * { return w.hollow_src; };
    auto hsink = [](W &w) -> const void * { return w.hollow_sink; };
    auto live = [](W &w) -> const void * { return w.live; };
    static nyx_event g_event; /* an event whose address a line may print */
    auto gev = [](W &) -> const void * { return &g_event; };
    return {
        /* Module functions. */
        {{"module_deinit_null"}, [](W &) { base_module_deinit(nullptr); return int64_t{0}; }, 0, nullptr},
        {{"module_set_parent_null"}, [](W &) { base_module_set_parent(nullptr, &g_event); return int64_t{0}; }, 0, nullptr},
        {{"ports_for_identity_null_module"},
         [](W &) { return pointer_result(base_module_get_ports_for_identity(nullptr, 1, NYX_PORT_SINK)); }, 0,
         line("[ERR] base_module_get_ports_for_identity:35, failed, module=%p", null_, null_)},
        {{"process_event_null_port"},
         [](W &w) { g_event = ppbase_harness::ordinary_event(1, NYX_EVENT_DOWNSTREAM);
                    return int64_t{base_module_process_upstream_event(w.module, nullptr, &g_event)}; }, -1,
         line("[ERR] base_port_fwd_event_to_intlinks:441, failed, port=%p, event=%p", null_, gev)},
        {{"process_event_null_event"},
         [](W &w) { return int64_t{base_module_process_downstream_event(w.module, w.live, nullptr)}; }, -1,
         line("[ERR] base_port_fwd_event_to_intlinks:441, failed, port=%p, event=%p", live, null_)},
        /* Port functions. */
        {{"init_port_data_null"}, [](W &) { return int64_t{base_port_init_port_data(nullptr)}; }, -1,
         line("[ERR] base_port_init_port_data:810, failed, port=%p", null_, null_)},
        {{"init_port_data_hollow"}, [](W &w) { return int64_t{base_port_init_port_data(w.hollow_src)}; }, -1,
         line("[ERR] base_port_init_port_data:810, failed, port=%p", hsrc, null_)},
        {{"stream_data_null"}, [](W &) { return pointer_result(base_port_get_stream_data(nullptr, 1)); }, 0,
         line("[ERR] base_port_get_stream_data:12, failed, port=%p", null_, null_)},
        {{"stream_data_hollow"}, [](W &w) { return pointer_result(base_port_get_stream_data(w.hollow_sink, 1)); }, 0,
         line("[ERR] base_port_get_stream_data:12, failed, port=%p", hsink, null_)},
        {{"compatability_null_src"},
         [](W &w) { return int64_t{base_port_check_sink_port_compatability(nullptr, w.live)}; }, 0,
         line("[ERR] base_port_check_sink_port_compatability:58, failed, src_port=%p, sink_port=%p", null_, live)},
        {{"compatability_null_sink"},
         [](W &w) { return int64_t{base_port_check_sink_port_compatability(w.live, nullptr)}; }, 0,
         line("[ERR] base_port_check_sink_port_compatability:58, failed, src_port=%p, sink_port=%p", live, null_)},
        {{"compatability_hollow_src"},
         [](W &w) { return int64_t{base_port_check_sink_port_compatability(w.hollow_src, w.live)}; }, 0,
         line("[ERR] base_port_check_sink_port_compatability:58, failed, src_port=%p, sink_port=%p", hsrc, live)},
        {{"int_link_hollow_src"},
         [](W &w) { return int64_t{base_port_int_link(w.hollow_src, w.live, 1)}; }, -1,
         line("[ERR] base_port_int_link:69, failed, src_port=%p, sink_port=%p", hsrc, live)},
        {{"int_link_hollow_sink"},
         [](W &w) { return int64_t{base_port_int_link(w.live, w.hollow_sink, 1)}; }, -1,
         line("[ERR] base_port_int_link:69, failed, src_port=%p, sink_port=%p", live, hsink)},
        {{"fwd_hollow_port"},
         [](W &w) { g_event = ppbase_harness::ordinary_event(1, NYX_EVENT_DOWNSTREAM);
                    return int64_t{base_port_fwd_event_to_intlinks(w.hollow_sink, &g_event)}; }, -1,
         line("[ERR] base_port_fwd_event_to_intlinks:441, failed, port=%p, event=%p", hsink, gev)},
        {{"divert_null_port"},
         [](W &w) { g_event = w.divert_event(); return int64_t{base_port_handle_buf_divert(nullptr, &g_event)}; }, -1,
         line("[ERR] base_port_handle_buf_divert:470, failed, port=%p, event=%p", null_, gev)},
        {{"divert_null_event"},
         [](W &w) { return int64_t{base_port_handle_buf_divert(w.live, nullptr)}; }, -1,
         line("[ERR] base_port_handle_buf_divert:470, failed, port=%p, event=%p", live, null_)},
        {{"divert_hollow_port"},
         [](W &w) { g_event = w.divert_event(); return int64_t{base_port_handle_buf_divert(w.hollow_sink, &g_event)}; }, -1,
         line("[ERR] base_port_handle_buf_divert:470, failed, port=%p, event=%p", hsink, gev)},
        {{"divert_ack_null_port"},
         [](W &w) { g_event = w.ack_event(); return int64_t{base_port_handle_buf_divert_ack(nullptr, &g_event)}; }, -1,
         line("[ERR] base_port_handle_buf_divert_ack:624, failed, port=%p, event=%p", null_, gev)},
        {{"divert_ack_null_event"},
         [](W &w) { return int64_t{base_port_handle_buf_divert_ack(w.live, nullptr)}; }, -1,
         line("[ERR] base_port_handle_buf_divert_ack:624, failed, port=%p, event=%p", live, null_)},
        {{"divert_ack_hollow_port"},
         [](W &w) { g_event = w.ack_event(); return int64_t{base_port_handle_buf_divert_ack(w.hollow_src, &g_event)}; }, -1,
         line("[ERR] base_port_handle_buf_divert_ack:624, failed, port=%p, event=%p", hsrc, gev)},
        /* Installed operations, called through a live port's slots. */
        {{"src_event_func_null_event"},
         [](W &w) { return int64_t{w.live->event_func(w.live, nullptr)}; }, NYX_FALSE,
         line("[ERR] base_port_src_event_func:693, failed, port=%p, event=%p", live, null_)},
        {{"src_event_func_hollow_port"},
         [](W &w) { g_event = w.ack_event(); return int64_t{w.hollow_src->event_func(w.hollow_src, &g_event)}; }, NYX_FALSE,
         line("[ERR] base_port_src_event_func:693, failed, port=%p, event=%p", hsrc, gev)},
        {{"sink_event_func_null_port"},
         [](W &w) { g_event = w.divert_event(); return int64_t{w.hollow_sink->event_func(nullptr, &g_event)}; }, NYX_FALSE,
         line("[ERR] base_port_sink_event_func:718, failed, port=%p, event=%p", null_, gev)},
        {{"sink_event_func_hollow_port"},
         [](W &w) { g_event = w.divert_event(); return int64_t{w.hollow_sink->event_func(w.hollow_sink, &g_event)}; }, NYX_FALSE,
         line("[ERR] base_port_sink_event_func:718, failed, port=%p, event=%p", hsink, gev)},
        {{"reserve_hollow_port"},
         [](W &w) { return int64_t{w.live->check_caps_reserve(w.hollow_sink, nullptr, &w.info)}; }, NYX_FALSE,
         line("[ERR] base_port_check_caps_reserve:230, failed", null_, null_)},
        {{"unreserve_hollow_port"},
         [](W &w) { return int64_t{w.live->check_caps_unreserve(w.hollow_sink, 1)}; }, NYX_FALSE,
         line("[ERR] base_port_check_caps_unreserve:293, failed", null_, null_)},
        {{"link_hollow_port"},
         [](W &w) { return int64_t{w.live->ext_link_func(nullptr, w.hollow_src, w.live)}; }, NYX_FALSE,
         line("[ERR] base_port_ext_link_func:380, failed, port=%p, peer=%p", hsrc, live)},
        {{"unlink_hollow_port"},
         [](W &w) { w.live->ext_unlink_func(nullptr, w.hollow_src, w.live); return int64_t{0}; }, 0,
         line("[ERR] base_port_ext_unlink_func:403, failed, port=%p, peer=%p", hsrc, live)},
    };
}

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
    divert.module_event_data = nullptr;
    nyx_event ack = world.ack_event();
    ack.module_event_data = nullptr;
    EXPECT_EQ(base_port_handle_buf_divert(sink, &divert), -1);
    EXPECT_EQ(base_port_handle_buf_divert_ack(world.live, &ack), -1);
    EXPECT_EQ(log.lines(), (lines{"[ERR] base_port_handle_buf_divert:474, failed",
                                  "[ERR] base_port_handle_buf_divert_ack:628, failed, no payload"}));
    log.clear();
    EXPECT_EQ(base_port_init_port_data(world.live), 0);
    EXPECT_EQ(base_port_check_sink_port_compatability(world.live, sink), 1);
    EXPECT_EQ(base_port_get_stream_data(world.live, 1), nullptr);
    base_module_set_parent(world.module, &world);
    EXPECT_EQ(world.module->module_private->parent, &world);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
