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

/** Makes a module named name: the host's module with the library's module
 * operations (set_mod, query_mod, aux_op_1 to aux_op_3), its control
 * record, and eight source and eight sink ports made by base_port_create, in
 * the order name_src_0, name_sink_0, ... name_src_7, name_sink_7. It also
 * learns from the host, over a list of its own, how the host's
 * nyx_list_traverse answers for an empty list and whether it goes on past a
 * callback that answers 0, so that forwarding and the acknowledgement's
 * send upstream answer as that traverse would. Logs
 * "[INFO] base_module_init:142, name=%s" for every module it goes on to
 * make.
 * \param name the module's name, also the start of its ports' names (cut
 *        at 63 characters with the port's suffix)
 * \return the module, however many of its sixteen ports were made: a port
 *         that cannot be made is left out with base_module_add_port:32
 *         (after base_port_create:757 or 773, or for want of a list node),
 *         and the later ports of its direction take its number, so count
 *         the ports before relying on one. End it with base_module_deinit
 *         once every port is destroyed.
 * \retval NULL nothing made (what was asked of the host is given back),
 *         with its line:
 *   - base_module_init:140 name is NULL (a fault in the caller); nothing is
 *     asked of the host and no 142 line is logged;
 *   - base_module_init:143 failed, no list node to learn the host's
 *     traverse: the host gave no list node for the list it is learned on;
 *   - base_module_init:145 the host could not make the module (see the
 *     host's log);
 *   - base_module_init:157 the control record could not be allocated (out
 *     of memory), after base_module_create_ctrl:121.
 *
 * Thread-safe. */
BASE_API nyx_module *base_module_init(const char *name);

/** Frees the control record and gives the module back to the host; the
 * ports, host ports included, stay the caller's. Every port base_module_init
 * made for the module must have been destroyed (base_port_destroy answering
 * 0) first: a module is never freed under a live port.
 * \param module a module made by base_module_init; NULL does nothing
 *
 * Refused (nothing freed, the module and its control record left as they
 * are, a leak safer than a module freed under a port that still reaches
 * it): base_module_deinit:180, the number of ports made for the module that
 * still have their private record, and the module's name. Do not end a
 * module after a refused destroy of one of its ports.
 *
 * Thread-bound: nothing else may use the module or its ports meanwhile. */
BASE_API void base_module_deinit(nyx_module *module);

/** A new control record, as base_module_init attaches to its module.
 * \return the record, all fields zero; base_module_deinit frees it with its
 *         module
 * \retval NULL refused: base_module_create_ctrl:121, the record could not be
 *         allocated (out of memory)
 *
 * Thread-safe. */
BASE_API base_module_ctrl *base_module_create_ctrl(void);

/** Stores parent in the module's control record, for the derived module to
 * find its own state by; the library never reads it. No line, no result.
 * \param module a module made by base_module_init; NULL, or a module
 *        without its control record, does nothing
 * \param parent the derived module's, any value
 *
 * Thread-bound. */
BASE_API void base_module_set_parent(nyx_module *module, void *parent);

/** The first port of one direction of the module, in the order of its port
 * list, that holds a stream.
 * \param module a module made by base_module_init
 * \param identity the stream's identity
 * \param direction NYX_PORT_SRC for its source ports, NYX_PORT_SINK for its
 *        sink ports
 * \return a new one-element host list holding that port, which the caller
 *         frees with nyx_list_free_list (the node only, not the port)
 * \retval NULL no port of that direction holds identity (no line), or
 *         refused with its line:
 *   - base_module_get_ports_for_identity:35 module is NULL (a fault in the
 *     caller);
 *   - base_module_get_ports_for_identity:39 direction (shown) is neither
 *     NYX_PORT_SRC nor NYX_PORT_SINK;
 *   - base_module_get_ports_for_identity:46 the module has no port of that
 *     direction (see base_module_add_port:32);
 *   - base_module_get_ports_for_identity:51 a port holds identity, but the
 *     host could not give the node of the list to return it in.
 *
 * Thread-safe: each port is looked at under its slot lock. */
BASE_API nyx_list *base_module_get_ports_for_identity(nyx_module *module, uint32_t identity,
                                                      int32_t direction);

/** Both names lead to one function: forwards event from port along its
 * internal links, exactly as base_port_fwd_event_to_intlinks(port, event),
 * with that function's answers and lines (base_port_fwd_event_to_intlinks:441
 * and :447 among them).
 * \param module not read; stands where the other module functions take
 *        the module
 * \param port the port the event arrived at
 * \param event the event
 * \retval 0 sent
 * \retval -1 failed or refused, as base_port_fwd_event_to_intlinks
 *
 * Thread-safe. */
BASE_API int32_t base_module_process_upstream_event(nyx_module *module, nyx_port *port,
                                                    nyx_event *event);
/** The same function as base_module_process_upstream_event, by its second
 * name.
 * \param module not read
 * \param port the port the event arrived at
 * \param event the event
 * \retval 0 sent
 * \retval -1 failed or refused, as base_port_fwd_event_to_intlinks
 *
 * Thread-safe. */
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
