/** @file
 * Module functions of the base post-processing module: the module's control
 * record and the exported functions by which a derived module makes, finds
 * its ports in, forwards events through and tears down its module.
 *
 * Thread-safe, reentrant and thread-bound are meant as threading-words.md
 * defines them, in the package's share/doc/orvid_ppbase (docs/ in the
 * source tree). */
#ifndef BASE_MODULE_H
#define BASE_MODULE_H

#include <stdint.h>

#include "base_port.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The library's control record of one module; no lock: it changes only while
 * base_module_init runs and in base_module_set_parent. */
typedef struct base_module_ctrl {
    int32_t sink_port_count; /**< sink ports made so far; the next one's number */
    int32_t src_port_count;  /**< the same for source ports */
    void *parent;            /**< the derived module's; never read here */
} base_module_ctrl;

/** Makes a module named name with eight source and eight sink ports
 * (name_src_0, name_sink_0, ... name_src_7, name_sink_7). A port that cannot
 * be made is left out. NULL when the module itself cannot be made.
 * Thread-safe. */
BASE_API nyx_module *base_module_init(const char *name);

/** Frees the control record and gives the module back to the host. Every port
 * must have been released with base_port_destroy first. Thread-bound. */
BASE_API void base_module_deinit(nyx_module *module);

/** A new control record with all fields zero, or NULL. Thread-safe. */
BASE_API base_module_ctrl *base_module_create_ctrl(void);

/** Stores parent in the module's control record. Thread-bound. */
BASE_API void base_module_set_parent(nyx_module *module, void *parent);

/** A new one-element host list holding the first port of the given direction
 * (NYX_PORT_SRC or NYX_PORT_SINK) that holds identity, or NULL. The caller
 * frees it with nyx_list_free_list. Thread-safe: each port is looked at
 * under its slot lock. */
BASE_API nyx_list *base_module_get_ports_for_identity(nyx_module *module, uint32_t identity,
                                                      int32_t direction);

/** Both names lead to one function: forwards event from port along its
 * internal links, as base_port_fwd_event_to_intlinks. module is not read.
 * Thread-safe. */
BASE_API int32_t base_module_process_upstream_event(nyx_module *module, nyx_port *port,
                                                    nyx_event *event);
/** The same function as base_module_process_upstream_event, by its second name. */
BASE_API int32_t base_module_process_downstream_event(nyx_module *module, nyx_port *port,
                                                      nyx_event *event);

#ifdef __cplusplus
}
#endif

NYX_STATIC_ASSERT(offsetof(base_module_ctrl, sink_port_count) == 0 &&
                      offsetof(base_module_ctrl, sink_port_count) <
                          offsetof(base_module_ctrl, src_port_count) &&
                      offsetof(base_module_ctrl, src_port_count) <
                          offsetof(base_module_ctrl, parent),
                  "base_module_ctrl field order");

#if defined(__ANDROID__) && !defined(__LP64__)
NYX_ASSERT_OFFSET(base_module_ctrl, sink_port_count, 0x00);
NYX_ASSERT_OFFSET(base_module_ctrl, src_port_count, 0x04);
NYX_ASSERT_OFFSET(base_module_ctrl, parent, 0x08);
NYX_STATIC_ASSERT(sizeof(base_module_ctrl) == 0x0c, "base_module_ctrl is 0x0c bytes");
#endif

#endif /* BASE_MODULE_H */
