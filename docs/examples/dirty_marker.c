/* dirty_marker: the wrapped sink and source event functions, the buffers of
 * the marked stream in flight, and making and destroying the module; see
 * dirty_marker.h. */
#include "dirty_marker.h"

#include <pthread.h>
#include <stdlib.h>

/* Buffers of the marked stream whose acknowledgements are still awaited. */
#define DIRTY_MARKER_IN_FLIGHT 64

typedef struct marked_buffer {
    int in_use;
    nyx_port *sink; /* where the divert arrived, and its record waits */
    int32_t frame_id;
    int32_t buf_idx;
} marked_buffer;

struct dirty_marker {
    nyx_module *module;
    uint32_t marked_identity;
    nyx_port_event_fn base_sink_event; /* what base_module_init installed */
    nyx_port_event_fn base_src_event;
    pthread_mutex_t lock; /* guards in_flight; never held while calling the base */
    marked_buffer in_flight[DIRTY_MARKER_IN_FLIGHT];
};

/* guide: walk */
/* The node after node in a host list, or NULL at its end. */
static nyx_list *next_node(const nyx_list *node)
{
    return node->next_count != 0 ? node->next[0] : NULL;
}

/* Puts fn in the event slot of every port in ports; returns the function the
 * base had put there (the same on every port of one direction). */
static nyx_port_event_fn wrap_event_funcs(nyx_list *ports, nyx_port_event_fn fn)
{
    nyx_port_event_fn base = NULL;
    for (nyx_list *node = ports; node != NULL; node = next_node(node)) {
        nyx_port *port = node->data;
        base = port->event_func;
        port->event_func = fn;
    }
    return base;
}
/* guide end */

/* guide: parent */
/* The marker that owns port: the port's first parent is its module, whose
 * control record keeps what base_module_set_parent stored. */
static dirty_marker *marker_of(const nyx_port *port)
{
    const nyx_module *module = port->parent_list ? port->parent_list->data : NULL;
    return module && module->module_private ? module->module_private->parent : NULL;
}
/* guide end */

static int is_module_event(const nyx_event *event, int32_t module_event_type)
{
    return event->type == NYX_EVENT_TYPE_MODULE && event->module_event_type == module_event_type &&
           event->module_event_data != NULL;
}

/* guide: pending */
/* True while the sink port lists a record for the buffer. pending_acks and
 * its records are read under the port's pending_lock, which the base never
 * holds while it calls out, so this may run wherever the base calls a
 * module's function, inside a divert's send included. */
static int still_pending(nyx_port *sink, int32_t frame_id, int32_t buf_idx)
{
    base_port_private *priv = sink->port_private;
    int found = 0;
    pthread_mutex_lock(&priv->pending_lock);
    for (nyx_list *node = priv->pending_acks; node != NULL && !found; node = next_node(node)) {
        const base_pending_ack *record = node->data;
        found = record->frame_id == frame_id && record->buf_idx == buf_idx;
    }
    pthread_mutex_unlock(&priv->pending_lock);
    return found;
}
/* guide end */

/* The entry for the buffer, or NULL. Called with marker->lock held. */
static marked_buffer *find_marked(dirty_marker *marker, int32_t frame_id, int32_t buf_idx)
{
    for (int i = 0; i < DIRTY_MARKER_IN_FLIGHT; i++) {
        marked_buffer *buffer = &marker->in_flight[i];
        if (buffer->in_use && buffer->frame_id == frame_id && buffer->buf_idx == buf_idx)
            return buffer;
    }
    return NULL;
}

/* A buffer that finds every entry taken goes on unmarked: size the table for
 * the buffers the marked stream keeps in flight. */
static void remember(dirty_marker *marker, nyx_port *sink, int32_t frame_id, int32_t buf_idx)
{
    pthread_mutex_lock(&marker->lock);
    for (int i = 0; i < DIRTY_MARKER_IN_FLIGHT; i++) {
        marked_buffer *buffer = &marker->in_flight[i];
        if (!buffer->in_use) {
            *buffer = (marked_buffer){1, sink, frame_id, buf_idx};
            break;
        }
    }
    pthread_mutex_unlock(&marker->lock);
}

/* The sink port where a remembered buffer's record waits, or NULL. */
static nyx_port *marked_sink(dirty_marker *marker, int32_t frame_id, int32_t buf_idx)
{
    pthread_mutex_lock(&marker->lock);
    const marked_buffer *buffer = find_marked(marker, frame_id, buf_idx);
    nyx_port *sink = buffer ? buffer->sink : NULL;
    pthread_mutex_unlock(&marker->lock);
    return sink;
}

static void forget(dirty_marker *marker, int32_t frame_id, int32_t buf_idx)
{
    pthread_mutex_lock(&marker->lock);
    marked_buffer *buffer = find_marked(marker, frame_id, buf_idx);
    if (buffer != NULL)
        buffer->in_use = 0;
    pthread_mutex_unlock(&marker->lock);
}

/* guide: sink */
/* A divert of the marked stream is remembered by its (frame id, buffer index)
 * before the base sends it on, since a neighbour may acknowledge it from
 * inside the send. When every linked port answered in place the buffer goes
 * back dirty at once; when none was reached the base leaves the answer words
 * as the caller set them and lists no record, so nothing is owed. */
static nyx_boolean marker_sink_event(nyx_port *port, nyx_event *event)
{
    dirty_marker *marker = marker_of(port);
    if (marker == NULL)
        return NYX_FALSE;
    if (!is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT) ||
        event->direction != NYX_EVENT_DOWNSTREAM || event->identity != marker->marked_identity)
        return marker->base_sink_event(port, event);

    nyx_buf_divert *divert = event->module_event_data;
    const int32_t frame_id = divert->frame_id;
    const int32_t buf_idx = divert->buf_idx;
    remember(marker, port, frame_id, buf_idx);
    const nyx_boolean delivered = marker->base_sink_event(port, event);
    if (divert->acked_in_place == 1) {
        divert->buf_dirty = 1;
        forget(marker, frame_id, buf_idx);
    } else if (!still_pending(port, frame_id, buf_idx)) {
        forget(marker, frame_id, buf_idx); /* answered inside the send, dropped, or sent nowhere */
    }
    return delivered;
}
/* guide end */

/* guide: source */
/* An acknowledgement arrives under the identity its sender got, that of the
 * sink port's first slot linking this source port, which need not be the
 * divert's: the (frame id, buffer index) key alone tells which buffer it
 * answers. The marked stream enters the module at one sink port, so the key
 * names one remembered buffer. The base ORs every dirty flag it counts into
 * the one acknowledgement it sends upstream. */
static nyx_boolean marker_src_event(nyx_port *port, nyx_event *event)
{
    dirty_marker *marker = marker_of(port);
    if (marker == NULL)
        return NYX_FALSE;
    if (!is_module_event(event, NYX_MODULE_EVENT_BUF_DIVERT_ACK) ||
        event->direction != NYX_EVENT_UPSTREAM)
        return marker->base_src_event(port, event);

    nyx_buf_divert_ack *ack = event->module_event_data;
    const int32_t frame_id = ack->frame_id;
    const int32_t buf_idx = ack->buf_idx;
    nyx_port *sink = marked_sink(marker, frame_id, buf_idx);
    if (sink != NULL)
        ack->buf_dirty = 1;
    const nyx_boolean accepted = marker->base_src_event(port, event);
    if (sink != NULL && !still_pending(sink, frame_id, buf_idx))
        forget(marker, frame_id, buf_idx); /* that was the last one: it went upstream */
    return accepted;
}
/* guide end */

/* guide: create */
dirty_marker *dirty_marker_create(const char *name, uint32_t marked_identity)
{
    dirty_marker *marker = calloc(1, sizeof(*marker));
    if (marker == NULL)
        return NULL;
    if (pthread_mutex_init(&marker->lock, NULL) != 0) {
        free(marker);
        return NULL;
    }
    marker->marked_identity = marked_identity;
    marker->module = base_module_init(name);
    if (marker->module == NULL) {
        pthread_mutex_destroy(&marker->lock);
        free(marker);
        return NULL;
    }
    base_module_set_parent(marker->module, marker);
    marker->base_sink_event = wrap_event_funcs(marker->module->sink_ports, marker_sink_event);
    marker->base_src_event = wrap_event_funcs(marker->module->src_ports, marker_src_event);
    return marker;
}
/* guide end */

nyx_module *dirty_marker_module(const dirty_marker *marker) { return marker->module; }

int dirty_marker_in_flight(dirty_marker *marker)
{
    int count = 0;
    pthread_mutex_lock(&marker->lock);
    for (int i = 0; i < DIRTY_MARKER_IN_FLIGHT; i++)
        count += marker->in_flight[i].in_use;
    pthread_mutex_unlock(&marker->lock);
    return count;
}

/* guide: destroy */
/* Destroys the ports of one list that still have their private record; 0
 * when each was destroyed. The library refuses a port that still holds a
 * stream or has a peer (its line names the port) and frees nothing of it. */
static int destroy_ports(nyx_list *ports)
{
    int result = 0;
    for (nyx_list *node = ports; node != NULL; node = next_node(node)) {
        nyx_port *port = node->data;
        if (port->port_private != NULL && base_port_destroy(port) != 0)
            result = -1;
    }
    return result;
}

int dirty_marker_destroy(dirty_marker *marker)
{
    if (marker == NULL)
        return 0;
    const int src_ports = destroy_ports(marker->module->src_ports);
    const int sink_ports = destroy_ports(marker->module->sink_ports);
    /* A refused port may still be called: the module and the marker stay,
     * and a later destroy, once the host let go, finishes the job. */
    if (src_ports != 0 || sink_ports != 0)
        return -1;
    base_module_deinit(marker->module);
    pthread_mutex_destroy(&marker->lock);
    free(marker);
    return 0;
}
/* guide end */
