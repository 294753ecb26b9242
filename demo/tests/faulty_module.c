/* A derived module that breaks the divert contract on purpose, for the
 * runner's checks to catch; built once per fault, with one of:
 *   FAULTY_ACK_TWICE        a buffer acknowledged in place also gets an
 *                           acknowledgement event upstream;
 *   FAULTY_ACK_NEVER        every divert is taken and never acknowledged;
 *   FAULTY_ACK_PASSED_TWICE a source-port wrapper hands every
 *                           acknowledgement to the base twice, answering
 *                           with the second call's result;
 *   FAULTY_ACK_RENAMED      a source-port wrapper hands every
 *                           acknowledgement to the base under a stream the
 *                           port does not hold (0x999), so that the base
 *                           refuses it with a line that names nothing;
 *   FAULTY_CRASH            the third divert kills the process (SIGSEGV);
 *   FAULTY_CREATE_NULL      ppbase_module_create makes no module;
 *   FAULTY_DESTROY_TWICE    ppbase_module_destroy destroys every port twice,
 *                           the second time a port already destroyed, which
 *                           the library refuses with a line (802) and which
 *                           breaks nothing else.
 * Exports the runner's entry ppbase_module_create only, so the runner tears
 * it down as the base module; FAULTY_DESTROY_TWICE exports the destroy too. */
#include <signal.h>
#include <stddef.h>

#include "base_module.h"
#include "base_port.h"
#include "ppbase_harness/runner_entry.h"

#if defined(FAULTY_CREATE_NULL)
nyx_module *ppbase_module_create(const char *name)
{
    (void)name;
    return NULL;
}
#else
/* What base_module_init put in the ports' event slots (one function for
 * every port of a direction). */
static nyx_port_event_fn base_sink_event;
static nyx_port_event_fn base_src_event;

static nyx_list *next_node(const nyx_list *node)
{
    return node->next_count != 0 ? node->next[0] : NULL;
}

static int is_module_event(const nyx_event *event, int32_t module_event_type)
{
    return event->type == NYX_EVENT_TYPE_MODULE && event->module_event_type == module_event_type &&
           event->module_event_data != NULL;
}

static nyx_boolean faulty_sink_event(nyx_port *port, nyx_event *event)
{
    if (!is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT))
        return base_sink_event(port, event);
    nyx_buf_divert *divert = event->module_event_data;
#if defined(FAULTY_ACK_NEVER)
    divert->acked_in_place = 0;
    return NYX_TRUE;
#elif defined(FAULTY_ACK_TWICE)
    const nyx_boolean delivered = base_sink_event(port, event);
    if (divert->acked_in_place == 1) {
        nyx_buf_divert_ack ack = {0};
        ack.frame_id = divert->frame_id;
        ack.buf_idx = divert->buf_idx;
        nyx_event up = {0};
        up.type = NYX_EVENT_TYPE_MODULE;
        up.identity = event->identity;
        up.direction = NYX_EVENT_UPSTREAM;
        up.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT_ACK;
        up.module_event_data = &ack;
        nyx_port_send_event_to_peer(port, &up);
    }
    return delivered;
#elif defined(FAULTY_CRASH)
    static int diverts;
    if (++diverts == 3)
        raise(SIGSEGV);
    (void)divert;
    return base_sink_event(port, event);
#else
    (void)divert;
    return base_sink_event(port, event);
#endif
}

static nyx_boolean faulty_src_event(nyx_port *port, nyx_event *event)
{
#if defined(FAULTY_ACK_PASSED_TWICE)
    if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK)) {
        (void)base_src_event(port, event);
        return base_src_event(port, event);
    }
#elif defined(FAULTY_ACK_RENAMED)
    if (is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK)) {
        const uint32_t identity = event->identity;
        event->identity = 0x999u;
        const nyx_boolean accepted = base_src_event(port, event);
        event->identity = identity;
        return accepted;
    }
#endif
    return base_src_event(port, event);
}

static void wrap(nyx_list *ports, nyx_port_event_fn *base, nyx_port_event_fn fn)
{
    for (nyx_list *node = ports; node != NULL; node = next_node(node)) {
        nyx_port *port = node->data;
        *base = port->event_func;
        port->event_func = fn;
    }
}

nyx_module *ppbase_module_create(const char *name)
{
    nyx_module *module = base_module_init(name);
    if (module == NULL)
        return NULL;
    wrap(module->sink_ports, &base_sink_event, faulty_sink_event);
    wrap(module->src_ports, &base_src_event, faulty_src_event);
    return module;
}

#if defined(FAULTY_DESTROY_TWICE)
static int destroy_ports(nyx_list *ports)
{
    int failed = 0;
    for (nyx_list *node = ports; node != NULL; node = next_node(node))
        failed |= base_port_destroy(node->data) != 0;
    return failed;
}

void ppbase_module_destroy(nyx_module *module)
{
    const int failed = destroy_ports(module->src_ports) | destroy_ports(module->sink_ports);
    (void)destroy_ports(module->src_ports);
    (void)destroy_ports(module->sink_ports);
    if (!failed)
        base_module_deinit(module);
}
#endif
#endif
