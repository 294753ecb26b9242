/* frame_counter: the wrapped sink event function, the per-stream counts it
 * keeps, and making and destroying the module; see frame_counter.h. */
#include "frame_counter.h"

#include <pthread.h>
#include <stdlib.h>

/* Every slot of every sink port could carry its own stream. */
#define FRAME_COUNTER_MAX_STREAMS (BASE_MODULE_PORTS_PER_DIRECTION * BASE_PORT_MAX_STREAMS)

/* The count of one stream identity, shared by the sink ports that carry it.
 * A slot's stream_private points at it once the slot has seen a frame. */
typedef struct frame_counter_stream {
    uint32_t identity;
    int in_use;
    uint64_t frames;
} frame_counter_stream;

struct frame_counter {
    nyx_module *module;
    nyx_port_event_fn base_sink_event; /* what base_module_init put in the sink ports */
    pthread_mutex_t lock;              /* guards streams, total and the stream_private words */
    frame_counter_stream streams[FRAME_COUNTER_MAX_STREAMS];
    uint64_t total;
};

static nyx_list *next_node(const nyx_list *node)
{
    return node->next_count != 0 ? node->next[0] : NULL;
}

/* The counter that owns port, through its module's control record. */
static frame_counter *counter_of_port(const nyx_port *port)
{
    const nyx_module *module =
        port->parent_list ? (const nyx_module *)port->parent_list->data : NULL;
    return module && module->module_private ? (frame_counter *)module->module_private->parent
                                            : NULL;
}

/* The count for identity, claimed on first use; NULL when every one is taken.
 * Called with counter->lock held. */
static frame_counter_stream *stream_count(frame_counter *counter, uint32_t identity)
{
    frame_counter_stream *unused = NULL;
    for (int i = 0; i < FRAME_COUNTER_MAX_STREAMS; i++) {
        frame_counter_stream *stream = &counter->streams[i];
        if (stream->in_use && stream->identity == identity)
            return stream;
        if (!stream->in_use && unused == NULL)
            unused = stream;
    }
    if (unused != NULL) {
        unused->identity = identity;
        unused->in_use = 1;
    }
    return unused;
}

/* Counts one frame on the slot that holds identity. The slot's stream_private
 * keeps the count found for it, so only a slot's first frame searches; the
 * base clears the word when the stream is released, and the next reservation
 * finds the same count again. A divert on a stream the port does not hold is
 * not counted. */
static void count_frame(frame_counter *counter, nyx_port *sink_port, uint32_t identity)
{
    base_port_stream_data *slot = base_port_get_stream_data(sink_port, identity);
    if (slot == NULL)
        return;
    pthread_mutex_lock(&counter->lock);
    if (slot->stream_private == NULL)
        slot->stream_private = stream_count(counter, identity);
    frame_counter_stream *stream = slot->stream_private;
    if (stream != NULL)
        stream->frames++;
    counter->total++;
    pthread_mutex_unlock(&counter->lock);
}

/* Runs on the host's thread that delivers the event, any thread. */
static nyx_boolean frame_counter_sink_event(nyx_port *port, nyx_event *event)
{
    frame_counter *counter = counter_of_port(port);
    if (counter == NULL)
        return NYX_FALSE;
    if (event->type == NYX_EVENT_TYPE_MODULE &&
        event->module_event_type == NYX_MODULE_EVENT_BUF_DIVERT &&
        event->direction == NYX_EVENT_DOWNSTREAM)
        count_frame(counter, port, event->identity);
    return counter->base_sink_event(port, event);
}

static void wrap_sink_ports(frame_counter *counter)
{
    for (nyx_list *node = counter->module->sink_ports; node != NULL; node = next_node(node)) {
        nyx_port *port = node->data;
        counter->base_sink_event = port->event_func;
        port->event_func = frame_counter_sink_event;
    }
}

/* Destroys the ports of one list that still have their private record; 0
 * when each was destroyed. The library refuses a port that still holds a
 * stream or has a peer, and frees nothing of it. */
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

frame_counter *frame_counter_create(const char *name)
{
    frame_counter *counter = calloc(1, sizeof(*counter));
    if (counter == NULL)
        return NULL;
    if (pthread_mutex_init(&counter->lock, NULL) != 0) {
        free(counter);
        return NULL;
    }
    counter->module = base_module_init(name);
    if (counter->module == NULL) {
        pthread_mutex_destroy(&counter->lock);
        free(counter);
        return NULL;
    }
    base_module_set_parent(counter->module, counter);
    wrap_sink_ports(counter);
    return counter;
}

nyx_module *frame_counter_module(const frame_counter *counter) { return counter->module; }

uint64_t frame_counter_frames(frame_counter *counter, uint32_t identity)
{
    uint64_t frames = 0;
    pthread_mutex_lock(&counter->lock);
    for (int i = 0; i < FRAME_COUNTER_MAX_STREAMS; i++) {
        const frame_counter_stream *stream = &counter->streams[i];
        if (stream->in_use && stream->identity == identity)
            frames = stream->frames;
    }
    pthread_mutex_unlock(&counter->lock);
    return frames;
}

uint64_t frame_counter_total(frame_counter *counter)
{
    pthread_mutex_lock(&counter->lock);
    const uint64_t total = counter->total;
    pthread_mutex_unlock(&counter->lock);
    return total;
}

int frame_counter_destroy(frame_counter *counter)
{
    if (counter == NULL)
        return 0;
    const int src_ports = destroy_ports(counter->module->src_ports);
    const int sink_ports = destroy_ports(counter->module->sink_ports);
    /* A refused port may still be called: nothing more is freed. */
    if (src_ports != 0 || sink_ports != 0)
        return -1;
    base_module_deinit(counter->module);
    pthread_mutex_destroy(&counter->lock);
    free(counter);
    return 0;
}
