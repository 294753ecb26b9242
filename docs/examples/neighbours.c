/* The divert an upstream module sends and the acknowledgement a downstream
 * module sends later; see neighbours.h. */
#include "neighbours.h"

#include <string.h>

/* guide: divert */
/* Not a value the module writes: 0 and 1 are its answers. */
#define DIVERT_UNANSWERED 0xffffffffu

divert_outcome divert_buffer(nyx_port *port, uint32_t identity, int32_t frame_id,
                             int32_t buf_idx, uint32_t *dirty)
{
    nyx_buf_divert payload;
    memset(&payload, 0, sizeof(payload));
    payload.frame_id = frame_id;
    payload.buf_idx = buf_idx;
    /* A divert that reaches no linked port returns with the answer words as
     * they were: the sentinel tells that from a later acknowledgement. */
    payload.acked_in_place = DIVERT_UNANSWERED;

    nyx_event event;
    memset(&event, 0, sizeof(event));
    event.type = NYX_EVENT_TYPE_MODULE;
    event.identity = identity;
    event.direction = NYX_EVENT_DOWNSTREAM;
    event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT;
    event.module_event_data = &payload;

    if (nyx_port_send_event_to_peer(port, &event) != NYX_TRUE)
        return DIVERT_REFUSED;
    if (payload.acked_in_place == DIVERT_UNANSWERED)
        return DIVERT_REACHED_NONE;
    if (payload.acked_in_place == 1) {
        *dirty = payload.buf_dirty;
        return DIVERT_ACKED_IN_PLACE;
    }
    return DIVERT_ACK_LATER;
}
/* guide end */

/* guide: acknowledge */
nyx_boolean acknowledge_buffer(nyx_port *port, uint32_t identity, int32_t frame_id,
                               int32_t buf_idx, uint32_t dirty)
{
    nyx_buf_divert_ack payload;
    memset(&payload, 0, sizeof(payload));
    payload.frame_id = frame_id;
    payload.buf_idx = buf_idx;
    payload.buf_dirty = dirty;

    nyx_event event;
    memset(&event, 0, sizeof(event));
    event.type = NYX_EVENT_TYPE_MODULE;
    event.identity = identity;
    event.direction = NYX_EVENT_UPSTREAM;
    event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT_ACK;
    event.module_event_data = &payload;
    return nyx_port_send_event_to_peer(port, &event);
}
/* guide end */
