/* Describing a module: each operation slot compared with what a fresh base
 * module holds in it; see describe.h. */
#include "describe.h"

#include <vector>

#include "base_port.h"
#include "ppbase_harness/host_lists.h"
#include "ppbase_harness/module_harness.h"

namespace ppdemo {
namespace {

/* One operation slot: its name and whether the module holds the base's
 * function there. */
struct Slot {
    const char *name;
    bool base;
};

// Compares function pointers slot by slot, so an operation shows up as replaced only if it has an
// entry here. The names are the record's field names, as they appear in the output.
std::vector<Slot> module_slots(const nyx_module &module, const nyx_module &base)
{
    return {{"set_mod", module.set_mod == base.set_mod},
            {"query_mod", module.query_mod == base.query_mod},
            {"aux_op_1", module.aux_op_1 == base.aux_op_1},
            {"aux_op_2", module.aux_op_2 == base.aux_op_2},
            {"aux_op_3", module.aux_op_3 == base.aux_op_3}};
}

// The port counterpart of module_slots. base must be a port of the same direction, because a base
// module may put different functions in its sink and source ports; describe_port gets such a pair
// from describe_against.
std::vector<Slot> port_slots(const nyx_port &port, const nyx_port &base)
{
    return {{"event_func", port.event_func == base.event_func},
            {"ext_link_func", port.ext_link_func == base.ext_link_func},
            {"ext_unlink_func", port.ext_unlink_func == base.ext_unlink_func},
            {"check_caps_reserve", port.check_caps_reserve == base.check_caps_reserve},
            {"check_caps_unreserve", port.check_caps_unreserve == base.check_caps_unreserve}};
}

/* "event_func, ext_link_func", or "none". */
std::string replaced(const std::vector<Slot> &slots)
{
    std::string names;
    for (const Slot &slot : slots) {
        // Slots that still hold the base's function are skipped, and the separator goes in only
        // once a name is present, so two replaced slots give "a, b" with no stray comma.
        if (!slot.base)
            names += (names.empty() ? "" : ", ") + std::string(slot.name);
    }
    return names.empty() ? "none" : names;
}

/* "ppbase_src_0 ppbase_src_1": the ports a slot links, read from its list
 * (the runner changes no link while it describes). */
std::string linked_ports(const base_port_stream_data &slot)
{
    std::string names;
    for (const nyx_port *linked : ppbase_harness::host_list_elements<nyx_port>(slot.int_link_list))
        names += (names.empty() ? "" : " ") + std::string(linked->name);
    return names.empty() ? "nothing" : names;
}

/* The streams a port's slots hold, with their links and the derived
 * module's word where set. */
std::string held_streams(const nyx_port &port)
{
    // A port without a private record has no stream slots to read, so this must come before the
    // loop dereferences it.
    if (port.port_private == nullptr)
        return "no private record";
    std::string held;
    for (const base_port_stream_data &slot : port.port_private->streams) {
        // A slot without stream_info holds no stream; the scan goes on because a later slot may
        // still be in use.
        if (slot.stream_info == nullptr)
            continue;
        // Only the separator, the identity and fixed words go through this buffer, at most 23
        // characters for a 32-bit identity. The linked port names have no such bound and are
        // appended as strings instead.
        char text[64];
        std::snprintf(text, sizeof(text), "%s0x%x linked to ", held.empty() ? "" : "; ",
                      slot.stream_info->identity);
        held += text + linked_ports(slot) +
                (slot.stream_private != nullptr ? " (stream_private set)" : "");
    }
    return held.empty() ? "none" : held;
}

// Prints two lines per port. The second passes an empty name through the same 20-column field, so
// its details line up under the first.
void describe_port(std::FILE *out, const nyx_port &port, const nyx_port &base)
{
    const bool sink = port.direction == NYX_PORT_SINK;
    // May be null, in which case the pending count prints as 0 and held_streams reports that there
    // is no private record.
    const base_port_private *priv = port.port_private;
    std::fprintf(out, "  %-20s %-6s replaced: %s\n", port.name, sink ? "sink" : "source",
                 replaced(port_slots(port, base)).c_str());
    std::fprintf(out, "  %-20s        peer: %s, streams: %s, pending acks: %d\n", "",
                 port.peer != nullptr ? port.peer->name : "none", held_streams(port).c_str(),
                 priv != nullptr ? priv->pending_ack_count : 0);
}

/* The first port of direction in the base module's lists. */
const nyx_port *base_port_of(const nyx_module &base, int32_t direction)
{
    // The first port stands for all of its direction, so the comparison takes the base's ports of
    // one direction to carry the same operations. An empty list has to yield null here, which
    // describe_against tests for.
    nyx_list *ports = direction == NYX_PORT_SINK ? base.sink_ports : base.src_ports;
    return ppbase_harness::host_list_element<nyx_port>(ports, 0);
}

void describe_against(std::FILE *out, const nyx_module &module, const nyx_module &base)
{
    // May be null for a module without a control record, so parent is read only after the pointer
    // has been tested.
    const base_module_ctrl *ctrl = module.module_private;
    std::fprintf(out, "module record: replaced: %s\n",
                 replaced(module_slots(module, base)).c_str());
    std::fprintf(out, "control record: %s, own state %s\n", ctrl != nullptr ? "present" : "none",
                 ctrl != nullptr && ctrl->parent != nullptr ? "set (base_module_set_parent)"
                                                            : "not set");
    for (nyx_list *ports : {module.sink_ports, module.src_ports}) {
        const size_t count = ppbase_harness::host_list_elements<nyx_port>(ports).size();
        std::fprintf(out, "%s ports: %zu\n", ports == module.sink_ports ? "sink" : "source", count);
        for (const nyx_port *port : ppbase_harness::host_list_elements<nyx_port>(ports)) {
            // A port whose direction has no counterpart in the base module is counted above but
            // not described, as there is nothing to compare it with.
            if (const nyx_port *base_port = base_port_of(base, port->direction))
                describe_port(out, *port, *base_port);
        }
    }
}

} // namespace

void describe_module(std::FILE *out, nyx_module *module, const std::string &source)
{
    std::fprintf(out, "module %s, made by %s\n", module->name != nullptr ? module->name : "",
                 source.c_str());
    // Made without peers, since only its operation slots are read. It is a local object and must
    // outlive describe_against, which reads the base module and its ports through references.
    const ppbase_harness::ModuleHarness base("base", ppbase_harness::Peers::None);
    // The module's name and source are already printed by now; without a base, the rest is left
    // out instead of comparing against null.
    if (base.module() == nullptr) {
        std::fprintf(out, "no base module to compare with: base_module_init made none\n");
        return;
    }
    describe_against(out, *module, *base.module());
}

} // namespace ppdemo
