/* The events the runner sends and recognises, and its stream identities. */
#pragma once

#include <cstdint>

#include "base_port.h"
#include "ppbase_harness/events.h"

namespace ppdemo {

constexpr uint32_t kStreamIdentities[BASE_PORT_MAX_STREAMS] = {0x101, 0x202, 0x303, 0x404};

/* Ordinary events: a plain (non-module) event, and a module event that is
 * neither a divert nor its acknowledgement. The module only carries both. */
constexpr int32_t kPlainEventType = ppbase_harness::kOrdinaryEventType;
constexpr int32_t kOtherModuleEvent = 40;

inline bool is_module_event(const nyx_event &event, int32_t module_event_type)
{
    return event.type == NYX_EVENT_TYPE_MODULE && event.module_event_type == module_event_type;
}

/* The n-th ordinary event on a stream: plain and module events alternate. */
inline nyx_event ordinary_event(int64_t n, uint32_t identity, int32_t direction)
{
    const bool plain = n % 2 == 0;
    return ppbase_harness::ordinary_event(identity, direction,
                                          plain ? kPlainEventType : NYX_EVENT_TYPE_MODULE,
                                          plain ? 0 : kOtherModuleEvent);
}

inline bool is_ordinary(const nyx_event &event)
{
    return event.type == kPlainEventType || is_module_event(event, kOtherModuleEvent);
}

} // namespace ppdemo
