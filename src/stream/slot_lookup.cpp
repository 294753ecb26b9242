/* Finding streams: a port's slot for an identity, and a module's port of one
 * direction that holds an identity. Each port's slots are read under its
 * slot lock, one port at a time. */
#include "base_module.h"
#include "common/log_lines.h"
#include "common/port_record.h"
#include "stream/slot_guard.h"
#include "stream/stream_ops.h"

extern "C" base_port_stream_data *base_port_get_stream_data(nyx_port *port, uint32_t identity)
{
    if (!orvid::has_private(port)) {
        BASE_LOG(kStreamDataRefused, static_cast<void *>(port));
        return nullptr;
    }
    orvid::SlotLock lock(port);
    return orvid::find_slot(port->port_private, identity);
}

/* Called back by the host's search: the analysis cannot check across it that
 * the element port's slot lock is free here. */
int32_t base_module_match_identity(void *data, void *user_data)
{
    const uint32_t identity = *static_cast<const uint32_t *>(user_data);
    return base_port_get_stream_data(static_cast<nyx_port *>(data), identity) != nullptr
               ? NYX_TRUE
               : NYX_FALSE;
}

extern "C" nyx_list *base_module_get_ports_for_identity(nyx_module *module, uint32_t identity,
                                                        int32_t direction)
{
    if (module == nullptr) {
        BASE_LOG(kPortsForIdentityNoModule, static_cast<void *>(module));
        return nullptr;
    }
    nyx_list *ports;
    if (direction == NYX_PORT_SINK) {
        ports = module->sink_ports;
    } else if (direction == NYX_PORT_SRC) {
        ports = module->src_ports;
    } else {
        BASE_LOG(kPortsForIdentityBadDirection, direction);
        return nullptr;
    }
    if (ports == nullptr) {
        BASE_LOG(kPortsForIdentityNoPorts);
        return nullptr;
    }
    nyx_list *match = nyx_list_find_custom(ports, &identity, base_module_match_identity);
    if (match == nullptr)
        return nullptr;
    nyx_list *found = nyx_list_append(nullptr, match->data, nullptr, nullptr);
    if (found == nullptr)
        BASE_LOG(kPortsForIdentityNoListNode);
    return found;
}
