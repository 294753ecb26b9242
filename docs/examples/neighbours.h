/* What the modules on either side of a base module send it: an upstream
 * module's divert of one buffer, told apart by how it was answered, and a
 * downstream module's later acknowledgement of one. The derived-module guide
 * (docs/derived-module-guide.md) quotes them. Plain C11 against include/ and
 * host/ only. */
#ifndef NEIGHBOURS_H
#define NEIGHBOURS_H

#include <stdint.h>

#include "base_port.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum divert_outcome {
    DIVERT_ACKED_IN_PLACE, /* every port it went to answered during the call */
    DIVERT_ACK_LATER,      /* one acknowledgement (39) will come back upstream */
    DIVERT_REACHED_NONE,   /* no port was linked, or the streams were going */
    DIVERT_REFUSED,        /* the host or the module refused the event */
} divert_outcome;

/* Diverts the buffer (frame_id, buf_idx) of stream identity downstream from
 * port, an upstream module's port joined to the module's sink port. *dirty
 * gets the merged dirty flag when the answer came in place. Reentrant: the
 * payload is the call's own. */
divert_outcome divert_buffer(nyx_port *port, uint32_t identity, int32_t frame_id,
                             int32_t buf_idx, uint32_t *dirty);

/* Acknowledges the buffer (frame_id, buf_idx) later, from port, a downstream
 * module's port joined to one of the module's source ports; identity is the
 * one the divert arrived with at port. Any thread, also from inside the
 * divert's own send. Returns the host's answer. */
nyx_boolean acknowledge_buffer(nyx_port *port, uint32_t identity, int32_t frame_id,
                               int32_t buf_idx, uint32_t dirty);

#ifdef __cplusplus
}
#endif

#endif /* NEIGHBOURS_H */
