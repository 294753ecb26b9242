/* The library's own per-module state, kept out of the exported
 * base_module_ctrl: base_module_create_ctrl allocates both in one block, the
 * exported record first, so that free() of the control record takes the
 * whole block. */
#pragma once

#include "base_module.h"
#include "common/atomics.h"

namespace orvid {

struct module_internal {
    /* Ports base_module_init made for the module that still have their
     * private record. Counted here rather than found by walking the ports:
     * by deinit the caller may have handed a destroyed port back to the
     * host. */
    Atomic<int32_t> live_ports;
};

struct module_records {
    base_module_ctrl exported;
    module_internal internal;
};

inline module_internal *internal_of(base_module_ctrl *ctrl)
{
    return &reinterpret_cast<module_records *>(ctrl)->internal;
}

} // namespace orvid
