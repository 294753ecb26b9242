/* The stream tests' fixture and readers; see stream_fixture.h. */
#include "stream_fixture.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "nyx_host_actions.h"
#include "ppbase_harness/host_lists.h"

namespace stream_test {

std::vector<nyx_port *> ports_in(nyx_list *list)
{
    return ppbase_harness::host_list_elements<nyx_port>(list);
}

// The subtraction relies on the lookup returning an element of this port's own streams array.
int slot_index(nyx_port *port, uint32_t identity)
{
    const base_port_stream_data *slot = base_port_get_stream_data(port, identity);
    return slot ? static_cast<int>(slot - port->port_private->streams) : -1;
}

// Empty both when no slot holds identity and when the slot has no links; link_count tells the two
// apart with -1 and 0.
std::vector<nyx_port *> links_of(nyx_port *port, uint32_t identity)
{
    const base_port_stream_data *slot = base_port_get_stream_data(port, identity);
    return slot ? ports_in(slot->int_link_list) : std::vector<nyx_port *>{};
}

// Reads the stored counter rather than measuring the list, so that a test can hold one against the
// other.
int32_t link_count(nyx_port *port, uint32_t identity)
{
    const base_port_stream_data *slot = base_port_get_stream_data(port, identity);
    return slot ? slot->int_link_count : -1;
}

// Text beyond 511 characters is cut off, so callers build long output from several short pieces.
std::string printf_string(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

namespace {

// Source ports come first, then sink ports, each in list order. This fixed order lets two
// module_state texts be compared.
std::vector<nyx_port *> all_ports(nyx_module *module)
{
    std::vector<nyx_port *> ports = ports_in(module->src_ports);
    for (nyx_port *port : ports_in(module->sink_ports))
        ports.push_back(port);
    return ports;
}

// Prints addresses and the links in list order, so a replaced stream_info or a reordered list
// shows as a change even when identity and count stay the same. A free slot prints id 0, as there
// is no stream_info to read.
std::string slot_state(const base_port_stream_data &slot)
{
    std::string text =
        printf_string("{private=%p info=%p id=%x count=%d links=", slot.stream_private,
                      static_cast<void *>(slot.stream_info),
                      slot.stream_info ? slot.stream_info->identity : 0, slot.int_link_count);
    for (nyx_port *linked : ports_in(slot.int_link_list))
        text += printf_string("%p,", static_cast<void *>(linked));
    return text + "}";
}

bool is_zero(const base_port_stream_data &slot)
{
    return slot.stream_private == nullptr && slot.stream_info == nullptr &&
           slot.int_link_list == nullptr && slot.int_link_count == 0;
}

// The slot must be held, because the back-link search reads its stream_info. Each linked port is
// searched under the same identity: if sink 0 lists src 0 and src 1, both must list sink 0 exactly
// once. A linked port without that stream yields an empty list and fails here.
void expect_consistent_slot(nyx_port *port, const base_port_stream_data &slot)
{
    const std::vector<nyx_port *> links = ports_in(slot.int_link_list);
    EXPECT_EQ(slot.int_link_count, static_cast<int32_t>(links.size()));
    for (nyx_port *linked : links) {
        EXPECT_EQ(std::count(links.begin(), links.end(), linked), 1) << "listed twice";
        const std::vector<nyx_port *> back = links_of(linked, slot.stream_info->identity);
        EXPECT_EQ(std::count(back.begin(), back.end(), port), 1)
            << "no back-link in " << linked->name;
    }
}

} // namespace

// The text holds addresses, so it is meant for comparing one module before and after a call, not
// two modules.
std::string module_state(nyx_module *module)
{
    std::string text;
    for (nyx_port *port : all_ports(module)) {
        const base_port_private &priv = *port->port_private;
        text += printf_string("%p caps=%d/%x reserved=%d acks=%d slots=", static_cast<void *>(port),
                              port->caps.caps_kind, port->caps.caps_payload, priv.reserved_count,
                              priv.pending_ack_count);
        for (const base_port_stream_data &slot : priv.streams)
            text += slot_state(slot);
        text += "\n";
    }
    return text;
}

void expect_consistent(nyx_module *module)
{
    for (nyx_port *port : all_ports(module)) {
        SCOPED_TRACE(port->name);
        int32_t held = 0;
        for (const base_port_stream_data &slot : port->port_private->streams) {
            if (slot.stream_info == nullptr) {
                EXPECT_TRUE(is_zero(slot)) << "a free slot keeps words: " << slot_state(slot);
                continue;
            }
            held++;
            expect_consistent_slot(port, slot);
        }
        // Counted from the slots themselves: a port with two held slots must store 2.
        EXPECT_EQ(port->port_private->reserved_count, held);
    }
}

nyx_module *module_with_source_ports_only(const char *name, int count)
{
    nyx_module *module = nyx_module_create(name);
    for (int i = 0; i < count; i++) {
        nyx_port *port =
            base_port_create(printf_string("%s_src_%d", name, i).c_str(), NYX_PORT_SRC);
        // Ownership is recorded at both ends: the module lists the port, and the port lists the
        // module as its parent.
        module->src_ports = nyx_list_append(module->src_ports, port, nullptr, nullptr);
        port->parent_list = nyx_list_append(port->parent_list, module, nullptr, nullptr);
    }
    return module;
}

void StreamTest::SetUp()
{
    // Taken before the module exists, so that the nodes of its own port lists count as leaked if
    // tear-down leaves them.
    live_nodes_at_start_ = nyx_host_live_list_nodes();
    use_module(std::make_unique<ppbase_harness::ModuleHarness>("cam"));
}

void StreamTest::TearDown()
{
    // The order matters: the links can be checked only while the module lives, and the nodes
    // counted only after the harness has let go of it.
    expect_consistent(harness_->module());
    harness_.reset();
    EXPECT_EQ(nyx_host_live_list_nodes(), live_nodes_at_start_) << "host list nodes leaked";
}

void StreamTest::use_module(std::unique_ptr<ppbase_harness::ModuleHarness> harness)
{
    // The caller has already built the new harness, so both modules exist until this reset. The
    // log is cleared last, which drops lines written while one was built and the other torn down.
    harness_.reset();
    harness_ = std::move(harness);
    ASSERT_NE(harness_->module(), nullptr);
    log_.clear();
}

} // namespace stream_test
