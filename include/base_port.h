/** @file
 * Port functions of the base post-processing module: the library's own port
 * records, the codes shared with the host, and the exported port functions
 * that derived modules call.
 *
 * Thread-safe, reentrant and thread-bound are meant as threading-words.md
 * defines them, in the package's share/doc/orvid_ppbase (docs/ in the
 * source tree). */
#ifndef BASE_PORT_H
#define BASE_PORT_H

#include <pthread.h>
#include <stdint.h>

#include "nyx_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BASE_API __attribute__((visibility("default")))
#else
#define BASE_API
#endif

/* ---- Codes ---------------------------------------------------------------- */
/** A source port: carries streams out of the module. */
#define NYX_PORT_SRC 1
/** A sink port: takes streams into the module. */
#define NYX_PORT_SINK 2
/** An event travelling towards the streams' origin. */
#define NYX_EVENT_UPSTREAM 0
/** An event travelling away from the streams' origin. */
#define NYX_EVENT_DOWNSTREAM 1
/** The event type of module events; module_event_type says which. */
#define NYX_EVENT_TYPE_MODULE 2
/** A diverted buffer, downstream at a sink port; payload nyx_buf_divert. */
#define NYX_MODULE_EVENT_BUF_DIVERT 38
/** A diverted buffer's acknowledgement, upstream at a source port; payload
 * nyx_buf_divert_ack. */
#define NYX_MODULE_EVENT_BUF_DIVERT_ACK 39
/** A stream type whose reservation leaves the sink port's caps as they are. */
#define NYX_STREAM_TYPE_NO_CAPS_COPY 9

/** The caps_kind of every port the library makes. */
#define BASE_PORT_CAPS_KIND 2
/** Stream slots per port. */
#define BASE_PORT_MAX_STREAMS 4
/** Source ports, and sink ports, that base_module_init makes. */
#define BASE_MODULE_PORTS_PER_DIRECTION 8
/** Room for the name of a port base_module_init makes, its end included. */
#define BASE_PORT_NAME_SIZE 64

/* ---- Own records ---------------------------------------------------------- */

/** One stream slot of a port; free while stream_info is NULL. */
typedef struct base_port_stream_data {
    void *stream_private;         /**< the derived module's; only cleared here */
    nyx_stream_info *stream_info; /**< the host's record, not copied */
    nyx_list *int_link_list;      /**< ports of the other direction on this stream */
    int32_t int_link_count;       /**< elements of int_link_list */
} base_port_stream_data;

/** The library's record of one port, zero-filled at creation. */
typedef struct base_port_private {
    base_port_stream_data streams[BASE_PORT_MAX_STREAMS]; /**< the port's stream slots */
    nyx_list *pending_acks;       /**< base_pending_ack records; guarded by pending_lock */
    int32_t pending_ack_count;    /**< elements of pending_acks; guarded by pending_lock */
    pthread_mutex_t pending_lock; /**< taken after the port's lock, never before */
    int32_t reserved_count;       /**< reserved slots, 0..4; read atomically outside lock */
} base_port_private;

/** A diverted buffer whose acknowledgements are still being gathered. */
typedef struct base_pending_ack {
    int32_t frame_id;  /**< the buffer's frame, from the divert's payload */
    int32_t buf_idx;   /**< the buffer's index, from the divert's payload */
    uint32_t identity; /**< the divert's identity as it arrived */
    int32_t ack_count; /**< acknowledgements still owed */
    uint8_t buf_dirty; /**< 1 once any peer reported the buffer dirty */
} base_pending_ack;

/* ---- Construction --------------------------------------------------------- */

/** Makes a host port with the library's operations and a private record.
 * Returns NULL on failure. Thread-safe. */
BASE_API nyx_port *base_port_create(const char *name, int32_t direction);

/** Releases the port's private record (not the host port). Its streams must be
 * released first. Returns 0, or -1 for a NULL port or one without a record.
 * Thread-bound: nothing else may use the port meanwhile. */
BASE_API int32_t base_port_destroy(nyx_port *port);

/** Clears the stream_private word of all four slots; returns 0.
 * Reentrant: not while another thread uses the same slots' stream_private. */
BASE_API int32_t base_port_init_port_data(nyx_port *port);

/* ---- Stream slots and internal links -------------------------------------- */

/** The port's slot that holds identity, or NULL. Valid until that stream is
 * released, which the caller keeps apart from its use of the slot.
 * Thread-safe: reads the slots under the port's slot lock. */
BASE_API base_port_stream_data *base_port_get_stream_data(nyx_port *port, uint32_t identity);

/** 1 when every linked slot of src_port names a sink port called like
 * sink_port (or none is linked), else 0. Thread-safe. */
BASE_API int32_t base_port_check_sink_port_compatability(nyx_port *src_port, nyx_port *sink_port);

/** Links src_port and sink_port internally for identity, both ways, and gives
 * the source port the sink port's caps payload. 0 linked, -1 failed (nothing
 * changed). Thread-safe: both ports' slot locks are held while it links. */
BASE_API int32_t base_port_int_link(nyx_port *src_port, nyx_port *sink_port, uint32_t identity);

/* ---- Event routing -------------------------------------------------------- */

/** Sends event to the peers of the ports internally linked to port for the
 * event's identity. 0 sent, -1 when no slot holds the identity or a send
 * failed. Does not change the event.
 * Thread-safe: may run on any thread, also while streams of the same module
 * are reserved or released; holds no lock while it sends, so a peer may call
 * back into the module. The same holds for the two divert functions below. */
BASE_API int32_t base_port_fwd_event_to_intlinks(nyx_port *port, nyx_event *event);

/** Fans a diverted buffer (module event 38) at a sink port out to every linked
 * port once and settles in-place acknowledgements. 0 or -1 (also for a source
 * port, with nothing listed or sent). The event's identity is rewritten
 * during the call and restored before return. */
BASE_API int32_t base_port_handle_buf_divert(nyx_port *port, nyx_event *event);

/** Counts a divert acknowledgement (module event 39) at a source port down, as
 * the answer of the port's peer, and sends one acknowledgement upstream when
 * the last one is in. 0 or -1 (also for an answer no pending record awaits
 * from that peer). */
BASE_API int32_t base_port_handle_buf_divert_ack(nyx_port *port, nyx_event *event);

#ifdef __cplusplus
}
#endif

/* Field order of the own records is fixed; hold it on every target. */
NYX_STATIC_ASSERT(offsetof(base_port_stream_data, stream_private) <
                          offsetof(base_port_stream_data, stream_info) &&
                      offsetof(base_port_stream_data, stream_info) <
                          offsetof(base_port_stream_data, int_link_list) &&
                      offsetof(base_port_stream_data, int_link_list) <
                          offsetof(base_port_stream_data, int_link_count),
                  "base_port_stream_data field order");
NYX_STATIC_ASSERT(offsetof(base_port_private, streams) == 0 &&
                      offsetof(base_port_private, streams) <
                          offsetof(base_port_private, pending_acks) &&
                      offsetof(base_port_private, pending_acks) <
                          offsetof(base_port_private, pending_ack_count) &&
                      offsetof(base_port_private, pending_ack_count) <
                          offsetof(base_port_private, pending_lock) &&
                      offsetof(base_port_private, pending_lock) <
                          offsetof(base_port_private, reserved_count),
                  "base_port_private field order");
NYX_STATIC_ASSERT(sizeof(((base_port_private *)0)->streams) ==
                      BASE_PORT_MAX_STREAMS * sizeof(base_port_stream_data),
                  "exactly four stream slots");
NYX_STATIC_ASSERT(offsetof(base_pending_ack, frame_id) == 0 &&
                      offsetof(base_pending_ack, frame_id) < offsetof(base_pending_ack, buf_idx) &&
                      offsetof(base_pending_ack, buf_idx) < offsetof(base_pending_ack, identity) &&
                      offsetof(base_pending_ack, identity) <
                          offsetof(base_pending_ack, ack_count) &&
                      offsetof(base_pending_ack, ack_count) <
                          offsetof(base_pending_ack, buf_dirty) &&
                      sizeof(((base_pending_ack *)0)->buf_dirty) == 1,
                  "base_pending_ack field order");

/* On the device the own records have exactly the specified fields: a derived
 * module built against this header sees a 0x50-byte base_port_private. */
#if defined(__ANDROID__) && !defined(__LP64__)
NYX_ASSERT_OFFSET(base_port_stream_data, stream_private, 0x00);
NYX_ASSERT_OFFSET(base_port_stream_data, stream_info, 0x04);
NYX_ASSERT_OFFSET(base_port_stream_data, int_link_list, 0x08);
NYX_ASSERT_OFFSET(base_port_stream_data, int_link_count, 0x0c);
NYX_STATIC_ASSERT(sizeof(base_port_stream_data) == 0x10, "base_port_stream_data is 0x10 bytes");

NYX_ASSERT_OFFSET(base_port_private, streams, 0x00);
NYX_ASSERT_OFFSET(base_port_private, pending_acks, 0x40);
NYX_ASSERT_OFFSET(base_port_private, pending_ack_count, 0x44);
NYX_ASSERT_OFFSET(base_port_private, pending_lock, 0x48);
NYX_ASSERT_OFFSET(base_port_private, reserved_count, 0x4c);
NYX_STATIC_ASSERT(sizeof(base_port_private) == 0x50, "base_port_private is 0x50 bytes");

NYX_ASSERT_OFFSET(base_pending_ack, frame_id, 0x00);
NYX_ASSERT_OFFSET(base_pending_ack, buf_idx, 0x04);
NYX_ASSERT_OFFSET(base_pending_ack, identity, 0x08);
NYX_ASSERT_OFFSET(base_pending_ack, ack_count, 0x0c);
NYX_ASSERT_OFFSET(base_pending_ack, buf_dirty, 0x10);
#endif

#endif /* BASE_PORT_H */
