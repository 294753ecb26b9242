/* The record rules of record_checks.h, walked port by port. */
#include "record_checks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "ppbase_harness/host_lists.h"

namespace ppbase_checks {
namespace {

using Violations = std::vector<std::string>;

// The attribute needs a declaration of its own ahead of the definition. It makes the compiler
// check each call's arguments, from the third on, against the format in the second.
void report(Violations &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

void report(Violations &out, const char *format, ...)
{
    // A message over 255 characters is cut short, not overrun, because vsnprintf gets the buffer
    // size and ends the text itself.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    out.emplace_back(text);
}

// Searches the port's slots in order and returns the first whose stream has this identity, or NULL
// when none has or the port has no private record. The result points into the port's own record,
// so it is valid only as long as that record.
const base_port_stream_data *slot_holding(const nyx_port *port, uint32_t identity)
{
    if (port->port_private == nullptr)
        return nullptr;
    for (const base_port_stream_data &slot : port->port_private->streams) {
        if (slot.stream_info != nullptr && slot.stream_info->identity == identity)
            return &slot;
    }
    return nullptr;
}

/* The back-link of one listed port; linked is known to be a port of the module. */
void check_back_link(const nyx_port *port, uint32_t identity, const nyx_port *linked,
                     Violations &out)
{
    if (linked->direction == port->direction)
        report(out, "%s id %x: linked port %s has the same direction", port->name, identity,
               linked->name);
    const base_port_stream_data *back = slot_holding(linked, identity);
    if (back == nullptr) {
        report(out, "%s id %x: linked port %s holds no slot for it", port->name, identity,
               linked->name);
        return;
    }
    // The link must be mutual and single: the other side's list has to name this port exactly
    // once. A count of 0 means a one-way link, 2 a duplicate entry.
    const std::vector<void *> back_links = ppbase_harness::host_list_elements(back->int_link_list);
    const auto listed = std::count(back_links.begin(), back_links.end(), port);
    if (listed != 1)
        report(out, "%s id %x: listed %ld times by linked port %s", port->name, identity,
               static_cast<long>(listed), linked->name);
}

// Reads port_private unchecked, so the caller must have ruled out NULL, as check_port does, and
// must keep index below BASE_PORT_MAX_STREAMS.
void check_slot(const nyx_port *port, int index, const std::vector<nyx_port *> &module_ports,
                Violations &out)
{
    const base_port_stream_data &slot = port->port_private->streams[index];
    const std::vector<void *> links = ppbase_harness::host_list_elements(slot.int_link_list);
    // A free slot must have an empty list and a zero count. It has no identity to look up at the
    // other side, so its check ends here.
    if (slot.stream_info == nullptr) {
        if (!links.empty() || slot.int_link_count != 0)
            report(out, "%s slot %d: free but int_link_count %d, %zu listed", port->name, index,
                   slot.int_link_count, links.size());
        return;
    }
    const uint32_t identity = slot.stream_info->identity;
    if (slot.int_link_count != static_cast<int32_t>(links.size()))
        report(out, "%s id %x: int_link_count %d but %zu listed", port->name, identity,
               slot.int_link_count, links.size());
    for (size_t i = 0; i < links.size(); i++) {
        auto *linked = static_cast<nyx_port *>(links[i]);
        // Looks only at the entries before this one. With links A, B, A the third finds one
        // earlier A, is reported, and is skipped so that A's back-link is not checked twice.
        if (std::count(links.begin(), links.begin() + i, linked) != 0) {
            report(out, "%s id %x: port %p listed twice", port->name, identity, links[i]);
            continue;
        }
        // This must come before check_back_link, which reads through the pointer. An entry that is
        // not one of the module's ports may point at anything, so it is only compared and printed.
        if (std::find(module_ports.begin(), module_ports.end(), linked) == module_ports.end()) {
            report(out, "%s id %x: linked %p is no port of the module", port->name, identity,
                   links[i]);
            continue;
        }
        check_back_link(port, identity, linked, out);
    }
}

// Gathers the distinct ports linked from all slots together. Two streams linked to the same port
// give one entry and pass; a second port makes two and is reported.
void check_one_sink(const nyx_port *port, Violations &out)
{
    std::vector<void *> sinks;
    for (const base_port_stream_data &slot : port->port_private->streams) {
        for (void *linked : ppbase_harness::host_list_elements(slot.int_link_list)) {
            if (std::find(sinks.begin(), sinks.end(), linked) == sinks.end())
                sinks.push_back(linked);
        }
    }
    if (sinks.size() > 1)
        report(out, "%s: linked to %zu sink ports", port->name, sinks.size());
}

void check_pending(const nyx_port *port, Violations &out)
{
    const base_port_private *priv = port->port_private;
    const std::vector<void *> records = ppbase_harness::host_list_elements(priv->pending_acks);
    if (priv->pending_ack_count != static_cast<int32_t>(records.size()))
        report(out, "%s: pending_ack_count %d but %zu listed", port->name, priv->pending_ack_count,
               records.size());
    if (!records.empty() && port->direction != NYX_PORT_SINK)
        report(out, "%s: a source port lists %zu pending acks", port->name, records.size());
    // Goes by the port's own reserved_count; whether that number matches the slots is tested
    // separately in check_port.
    if (!records.empty() && priv->reserved_count == 0)
        report(out, "%s: holds no stream but lists %zu pending acks", port->name, records.size());
    for (void *data : records) {
        const auto *record = static_cast<const base_pending_ack *>(data);
        if (record->ack_count < 1)
            report(out, "%s: pending ack frame %d idx %d listed with ack_count %d", port->name,
                   record->frame_id, record->buf_idx, record->ack_count);
    }
}

void check_port(const nyx_port *port, const std::vector<nyx_port *> &module_ports, Violations &out)
{
    const base_port_private *priv = port->port_private;
    // Everything below reads through the private record, so a port without one gets this single
    // report.
    if (priv == nullptr) {
        report(out, "%s: no private record", port->name);
        return;
    }
    // Counted afresh from the slots, so that a wrong reserved_count shows: three occupied slots
    // against a count of 2 are reported.
    int32_t held = 0;
    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
        held += priv->streams[i].stream_info != nullptr ? 1 : 0;
        check_slot(port, i, module_ports, out);
    }
    if (priv->reserved_count != held)
        report(out, "%s: reserved_count %d but %d slots held", port->name, priv->reserved_count,
               held);
    // Sink ports are left out: several source ports may link to the same one.
    if (port->direction == NYX_PORT_SRC)
        check_one_sink(port, out);
    check_pending(port, out);
}

void check_port_list(nyx_module *module, nyx_list *list, int32_t direction, int32_t count,
                     Violations &out)
{
    const std::vector<void *> ports = ppbase_harness::host_list_elements(list);
    if (count != static_cast<int32_t>(ports.size()))
        report(out, "module %s: counts %d ports of direction %d but lists %zu", module->name, count,
               direction, ports.size());
    for (void *data : ports) {
        const auto *port = static_cast<const nyx_port *>(data);
        if (port->direction != direction)
            report(out, "%s: of direction %d in the list of direction %d", port->name,
                   port->direction, direction);
        // Only the first element of the parent list is compared with the module; the NULL test has
        // to come first.
        if (port->parent_list == nullptr || port->parent_list->data != module)
            report(out, "%s: its parent list does not begin with module %s", port->name,
                   module->name);
    }
}

void check_module(nyx_module *module, Violations &out)
{
    const base_module_ctrl *ctrl = module->module_private;
    if (ctrl == nullptr) {
        report(out, "module %s: no control record", module->name);
        return;
    }
    check_port_list(module, module->src_ports, NYX_PORT_SRC, ctrl->src_port_count, out);
    check_port_list(module, module->sink_ports, NYX_PORT_SINK, ctrl->sink_port_count, out);
}

} // namespace

std::vector<nyx_port *> module_ports(nyx_module *module)
{
    std::vector<nyx_port *> ports;
    for (nyx_list *list : {module->src_ports, module->sink_ports}) {
        for (void *port : ppbase_harness::host_list_elements(list))
            ports.push_back(static_cast<nyx_port *>(port));
    }
    return ports;
}

// Returns one text per broken rule, the module's own first, then port by port; an empty result
// means none was found.
std::vector<std::string> record_violations(nyx_module *module)
{
    Violations out;
    check_module(module, out);
    // Source and sink ports are collected together before any is checked, because a link from one
    // side is looked up among the ports of the other.
    const std::vector<nyx_port *> ports = module_ports(module);
    for (const nyx_port *port : ports)
        check_port(port, ports, out);
    return out;
}

// Adds up the records actually listed, not pending_ack_count, so a wrong counter does not distort
// the total. Ports without a private record add nothing.
int32_t pending_acks_in(nyx_module *module)
{
    int32_t total = 0;
    for (const nyx_port *port : module_ports(module)) {
        if (port->port_private != nullptr)
            total += static_cast<int32_t>(
                ppbase_harness::host_list_elements(port->port_private->pending_acks).size());
    }
    return total;
}

} // namespace ppbase_checks
