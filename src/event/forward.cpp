/* Carrying an event across the module: to the peers of the ports internally
 * linked to the arrival port for the event's stream, along the slot's link
 * table, with no lock held (so that a peer may call back into the module)
 * and nothing allocated. The exported entry points, each an arrival
 * of the event at the port; the path itself is forward_along_links
 * (event_ops.h). */
#include "base_module.h"
#include "common/log_lines.h"
#include "event/entry.h"
#include "event/event_ops.h"

namespace {

/* A derived module's wrapper may call this in place of the event function:
 * the same arrival. */
constexpr orvid::EntryRoute kForwardEntry{-1,
                                          [](nyx_port *port, nyx_event *event) {
                                              BASE_LOG(kForwardRefused, static_cast<void *>(port),
                                                       static_cast<void *>(event));
                                          },
                                          nullptr, orvid::forward_along_links};

} // namespace

extern "C" int32_t base_port_fwd_event_to_intlinks(nyx_port *port, nyx_event *event)
{
    return orvid::enter<kForwardEntry>(port, event);
}

extern "C" int32_t base_module_process_upstream_event(nyx_module * /*module*/, nyx_port *port,
                                                      nyx_event *event)
{
    return base_port_fwd_event_to_intlinks(port, event);
}

/* The same entry under its second exported name. */
extern "C" int32_t base_module_process_downstream_event(nyx_module *module, nyx_port *port,
                                                        nyx_event *event)
    __attribute__((alias("base_module_process_upstream_event")));
