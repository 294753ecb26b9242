/* A derived module that breaks the divert contract on purpose, for the
 * runner's checks to catch; built twice, with one of:
 *   FAULTY_ACK_TWICE  a buffer acknowledged in place also gets an
 *                     acknowledgement event upstream;
 *   FAULTY_ACK_NEVER  every divert is taken and never acknowledged.
 * Exports the runner's entry ppbase_module_create only, so the runner tears
 * it down as the base module. */
#include <stddef.h>

#include "base_module.h"
#include "base_port.h"

nyx_module *ppbase_module_create(const char *name);

/* What base_module_init put in the sink ports' event slot (one function for
 * every sink port). */
static nyx_port_event_fn base_sink_event;

static int is_divert(const nyx_event *event)
{
    return event->type == NYX_EVENT_TYPE_MODULE &&
           event->module_event_type == NYX_MODULE_EVENT_BUF_DIVERT &&
           event->module_event_data != NULL;
}

static nyx_boolean faulty_sink_event(nyx_port *port, nyx_event *event)
{
    if (!is_divert(event))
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
#else
#error "define FAULTY_ACK_NEVER or FAULTY_ACK_TWICE"
#endif
}

nyx_module *ppbase_module_create(const char *name)
{
    nyx_module *module = base_module_init(name);
    if (module == NULL)
        return NULL;
    for (nyx_list *node = module->sink_ports; node != NULL;
         node = node->next_count != 0 ? node->next[0] : NULL) {
        nyx_port *port = node->data;
        base_sink_event = port->event_func;
        port->event_func = faulty_sink_event;
    }
    return module;
}
