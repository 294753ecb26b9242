/* A slot linked past its table's inline room: a derived module may link a
 * sink port to source ports of another module with the same name, so that
 * the sink's slot links more than eight ports. The link then takes an array
 * for the slot's table, and a link that cannot have it is refused with its
 * line and changes nothing. Linked with the malloc-fault copy of the library
 * and the harness built over it. */
#include <gtest/gtest.h>

#include "base_port.h"
#include "common/log_lines.h"
#include "malloc_faults.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "support/log_text.h"

namespace {

using ppbase_harness::ModuleHarness;

constexpr uint32_t kX = 0x801;

/* The sink port's slot for kX, and what each slot of the two modules'
 * ports links, as one comparable text. */
std::string links_text(ModuleHarness &a, ModuleHarness &b)
{
    std::string text;
    for (ModuleHarness *h : {&a, &b}) {
        for (size_t i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++) {
            for (nyx_port *port : {h->src_port(i), h->sink_port(i)}) {
                const base_port_stream_data *slot = base_port_get_stream_data(port, kX);
                if (slot == nullptr)
                    continue;
                text += std::string(port->name) + ":" + std::to_string(slot->int_link_count) + "[";
                for (nyx_list *node = slot->int_link_list; node != nullptr;
                     node = node->next_count != 0 ? node->next[0] : nullptr)
                    text += std::string(static_cast<nyx_port *>(node->data)->name) + " ";
                text += "] ";
            }
        }
    }
    return text;
}

class LinksPastInlineRoom : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(a.reserve(a.sink_port(0), kX), NYX_TRUE);
        for (size_t i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++)
            ASSERT_EQ(a.reserve(a.src_port(i), kX), NYX_TRUE);
        ASSERT_EQ(b.reserve(b.sink_port(0), kX), NYX_TRUE);
        ASSERT_EQ(b.reserve(b.src_port(0), kX), NYX_TRUE);
        log.clear();
    }
    void TearDown() override { malloc_faults_fail_nth(0); }

    ModuleHarness a{"M"};
    ModuleHarness b{"M"};
    ppbase_harness::LogCapture log;
};

TEST_F(LinksPastInlineRoom, TheNinthLinkTakesAnArrayAndIsRefusedWithoutIt)
{
    const std::string before = links_text(a, b);
    const int64_t nodes = nyx_host_live_list_nodes();
    const long live = malloc_faults_live();
    malloc_faults_fail_nth(1);
    EXPECT_EQ(base_port_int_link(b.src_port(0), a.sink_port(0), kX), -1);
    malloc_faults_fail_nth(0);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{log_text(orvid::log_lines::kIntLinkFailed,
                                                b.src_port(0)->name, a.sink_port(0)->name, kX)});
    EXPECT_EQ(links_text(a, b), before);
    EXPECT_EQ(nyx_host_live_list_nodes(), nodes) << "list nodes left behind";
    EXPECT_EQ(malloc_faults_live(), live) << "memory left behind";

    log.clear();
    const long calls = malloc_faults_calls();
    ASSERT_EQ(base_port_int_link(b.src_port(0), a.sink_port(0), kX), 0);
    EXPECT_EQ(malloc_faults_calls() - calls, 1) << "the sink's table took one array";
    EXPECT_EQ(base_port_get_stream_data(a.sink_port(0), kX)->int_link_count, 9);

    /* A divert at the sink reaches all nine, the other module's port too. */
    const ppbase_harness::DivertResult r = a.push_divert(a.sink_port(0), kX, {1, 0});
    EXPECT_EQ(r.delivered, NYX_TRUE);
    for (size_t i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++)
        EXPECT_EQ(a.downstream(i).received_count(), 1u) << "source port " << i;
    EXPECT_EQ(b.downstream(0).received_count(), 1u);
    EXPECT_TRUE(log.lines().empty());

    /* Released, the link gives its array back with the stream. */
    ASSERT_EQ(b.release(b.src_port(0), kX), NYX_TRUE);
    EXPECT_EQ(base_port_get_stream_data(a.sink_port(0), kX)->int_link_count, 8);
}

} // namespace
