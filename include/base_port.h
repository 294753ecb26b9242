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

/** Makes a host port with the library's operations in its slots (the event
 * function by direction, the peer link and unlink, the stream reserve and
 * release), caps kind BASE_PORT_CAPS_KIND and a zero-filled private record:
 * four free stream slots, no pending acknowledgement. A port made outside
 * base_module_init belongs to no module, so a source port made so cannot
 * reserve a stream (base_port_update_int_links:185).
 * \param name the port's name; the host keeps its own copy
 * \param direction NYX_PORT_SRC gets the source port's event function, any
 *        other value the sink port's; kept in the port's direction field
 * \return the port, which the caller destroys with base_port_destroy and
 *         then gives back with nyx_port_destroy
 * \retval NULL refused, nothing made, with one line:
 *   - base_port_create:754 name is NULL (a fault in the caller); the host
 *     is not asked;
 *   - base_port_create:757 the host could not make the port (see the host's
 *     log);
 *   - base_port_create:773 the private record could not be allocated (out
 *     of memory); the host port is given back.
 *
 * Thread-safe. */
BASE_API nyx_port *base_port_create(const char *name, int32_t direction);

/** Releases the port's private record; the host port stays the caller's,
 * to give back with nyx_port_destroy. The port must first be parted from
 * its peer (ext_unlink_func as often as it was linked) and hold no stream
 * (check_caps_unreserve for each), since both are ways by which events
 * still reach it; the peer is checked first.
 * \param port a port made by base_port_create
 * \retval 0 destroyed: the record is freed and the port is not passed to
 *         the library again (a second destroy is refused with 802)
 * \retval -1 refused, with one line; a refused destroy frees nothing and
 *         changes nothing, so the port stays usable and the destroy may be
 *         retried once the cause is gone:
 *   - base_port_destroy:795 port is NULL (a fault in the caller);
 *   - base_port_destroy:802 the port has no private record: not made by
 *     base_port_create, or destroyed already;
 *   - base_port_destroy:807 the port (named) still has a peer (its link count
 *     shown), which would still send into it: have the host part it first.
 *     Checked before 805;
 *   - base_port_destroy:805 the port (named) still holds streams (how many
 *     slots are set), through which linked ports still reach it: release
 *     them first.
 *
 * Thread-bound: nothing else may use the port meanwhile. */
BASE_API int32_t base_port_destroy(nyx_port *port);

/** Clears the stream_private word of all four slots (the derived module's;
 * what it pointed to is not freed); every other field stays.
 * \param port a port made by base_port_create
 * \retval 0 cleared
 * \retval -1 refused, nothing changed: base_port_init_port_data:810, port
 *         is NULL or has no private record (a fault in the caller)
 *
 * Reentrant: not while another thread uses the same slots' stream_private. */
BASE_API int32_t base_port_init_port_data(nyx_port *port);

/* ---- Stream slots and internal links -------------------------------------- */

/** The port's slot that holds identity: the lowest-numbered of its four
 * slots whose stream has that identity.
 * \param port a port made by base_port_create
 * \param identity the stream's identity
 * \return the slot, valid until that stream is released, which the caller
 *         keeps apart from its use of the slot
 * \retval NULL no slot holds identity (no line), or refused with
 *         base_port_get_stream_data:12: port is NULL or has no private
 *         record (a fault in the caller)
 *
 * Thread-safe: reads the slots under the port's slot lock. */
BASE_API base_port_stream_data *base_port_get_stream_data(nyx_port *port, uint32_t identity);

/** Whether sink_port may be linked to src_port: a source port is linked to
 * one sink port, whatever the stream, and is compatible only with a sink
 * port named as the one every linked slot of it already names.
 * \param src_port a source port made by base_port_create
 * \param sink_port a sink port made by base_port_create
 * \retval 1 compatible: every linked slot of src_port names a sink port
 *         called like sink_port, or none is linked
 * \retval 0 not compatible (no line), or refused with
 *         base_port_check_sink_port_compatability:58: a port is NULL or has
 *         no private record (a fault in the caller)
 *
 * Thread-safe. */
BASE_API int32_t base_port_check_sink_port_compatability(nyx_port *src_port, nyx_port *sink_port);

/** Links src_port and sink_port internally for identity, both ways (each
 * slot for identity lists the other port once), and gives the source port
 * the sink port's caps payload, also when both links were there already.
 * \param src_port a source port made by base_port_create
 * \param sink_port a sink port made by base_port_create
 * \param identity the stream both ports hold
 * \retval 0 linked
 * \retval -1 refused, links and caps as they were, with its line:
 *   - base_port_int_link:69 a port is NULL or has no private record (a
 *     fault in the caller);
 *   - base_port_int_link:72 the first port (named) is not a source port, or
 *     the second (named) is one: the source port comes first;
 *   - base_port_int_link:94 the source or the sink port holds no slot for
 *     identity (released at one end, or never reserved there); 121 follows;
 *   - base_port_int_link:121 the link was refused, with both names and the
 *     identity: the sink port is not compatible with the source port's
 *     links (by design: one sink port per source port), or after 94, or the
 *     host could not give a list node for the new links.
 *
 * Thread-safe: both ports' slot locks are held while it links. */
BASE_API int32_t base_port_int_link(nyx_port *src_port, nyx_port *sink_port, uint32_t identity);

/* ---- Event routing -------------------------------------------------------- */

/** Sends event to the peers of the ports internally linked to port for the
 * event's identity: along the link list of the port's lowest-numbered slot
 * that holds it, one send per listed port (nyx_port_send_event_to_peer),
 * the event unchanged. It answers as the host's nyx_list_traverse over that
 * list with base_port_fwd_event_to_peer would on this host, which
 * base_module_init learns from the host: for a slot with no link, what the
 * host's traverse answers for an empty list; when a send answers 0, the
 * forward fails, and the sends after it are made or not as the host's
 * traverse goes on past such a callback or stops.
 * \param port the port the event arrived at (a sink port for a downstream
 *        event, a source port for an upstream one)
 * \param event the event; its identity names the stream
 * \retval 0 sent
 * \retval -1 failed: a send answered 0, or an empty link list where the
 *         host's traverse answers 0 for one (no line of its own); or
 *         refused with its line:
 *   - base_port_fwd_event_to_intlinks:441 port or event is NULL, or the port
 *     has no private record (a fault in the caller);
 *   - base_port_fwd_event_to_intlinks:447 no slot of the port holds the
 *     event's identity, so it has nowhere to go (a stream not reserved, or
 *     already released, on that port);
 *   - base_port_src_event_func:706 or base_port_sink_event_func:731 (and
 *     708, 733) as for the event functions: the same event came back to
 *     the port on this thread, or too many deliveries are nested on it.
 *
 * Thread-safe: may run on any thread, also while streams of the same module
 * are reserved or released; holds no lock while it sends, so a peer may call
 * back into the module. */
BASE_API int32_t base_port_fwd_event_to_intlinks(nyx_port *port, nyx_event *event);

/** Fans a diverted buffer (module event 38) that arrived at a sink port out
 * to the peer of every port linked to it over any of its streams, once per
 * port and under the identity of the lowest-numbered slot that links it,
 * and tells the caller the answer in the payload's two words. A record of
 * the buffer is listed at the sink port before the first send; each send
 * owes an answer unless the peer acknowledged it in place, whatever the
 * host's send returned, and a send is skipped (and owes nothing) only when
 * its port has no peer right before it. Afterwards the words say:
 * acked_in_place 1, acknowledged in place (no acknowledgement event
 * follows; buf_dirty is the merged flag); acked_in_place 0 and buf_dirty 0,
 * an acknowledgement event follows once every owed answer is in
 * (base_port_handle_buf_divert_ack). A divert whose record finds the port's
 * streams gone (released during the sends) answers in place. A divert with
 * no linked port lists no record and leaves the words as they came, unless
 * a record of the same buffer is still pending there (both words 0).
 * \param port the sink port the divert arrived at
 * \param event the divert, its payload a nyx_buf_divert; its identity is
 *        rewritten during the call and restored before return
 * \retval 0 handled: the payload's words carry the answer
 * \retval -1 refused, with its line; nothing sent, the payload untouched:
 *   - base_port_handle_buf_divert:470 port or event is NULL, or the port has
 *     no private record (a fault in the caller);
 *   - base_port_handle_buf_divert:472 the event is of another module event
 *     (shown): hand it only diverts;
 *   - base_port_handle_buf_divert:474 the divert carries no payload;
 *   - base_port_handle_buf_divert:478 port (named) is a source port: a divert
 *     arrives at a sink port;
 *   - base_port_handle_buf_divert:523 the record could not be allocated (out
 *     of memory);
 *   - base_port_handle_buf_divert:527 the host could not give the record's
 *     list node: a buffer sent without a record could never be
 *     acknowledged;
 *   - base_port_sink_event_func:731 (and 733) the same divert came back to
 *     the port on this thread, or too many deliveries are nested on it; a
 *     divert refused so further down stays owed where it was listed.
 *
 * Thread-safe, as base_port_fwd_event_to_intlinks. */
BASE_API int32_t base_port_handle_buf_divert(nyx_port *port, nyx_event *event);

/** Counts a divert acknowledgement (module event 39) that arrived at a
 * source port as the answer of that port's peer to the divert it was sent:
 * the record is sought at the sink port linked to the slot of the event's
 * identity. When it was the last answer owed, one acknowledgement goes
 * upstream, from that sink port to its peer, under the divert's arrival
 * identity and with the OR of every dirty flag reported; that send answers
 * as the host's nyx_list_traverse with base_port_fwd_event_to_peer would on
 * this host (see base_port_fwd_event_to_intlinks).
 * \param port the source port the acknowledgement arrived at
 * \param event the acknowledgement, its payload a nyx_buf_divert_ack; under
 *        the identity the peer received the divert with. Its identity is
 *        rewritten while the last one is sent and restored before return;
 *        the last one's payload carries the merged dirty flag after
 * \retval 0 counted, and sent upstream when it was the last one owed
 * \retval -1 refused, with its line; nothing counted unless said:
 *   - base_port_handle_buf_divert_ack:624 port or event is NULL, or the port
 *     has no private record (a fault in the caller);
 *   - base_port_handle_buf_divert_ack:626 the event is of another module
 *     event (shown): hand it only acknowledgements;
 *   - base_port_handle_buf_divert_ack:628 the acknowledgement carries no
 *     payload;
 *   - base_port_handle_buf_divert_ack:633 no slot of the port holds the
 *     event's identity: the stream was released at this port (the record
 *     waits for the drain), or the peer answered under another identity than
 *     the one it received the divert with;
 *   - base_port_handle_buf_divert_ack:646 the slot for the identity (shown)
 *     is linked to no sink port, so there is no record to count it off;
 *   - base_port_handle_buf_divert_ack:680 no record of the buffer is pending
 *     at the linked sink port: acknowledged in full already, or dropped when
 *     the stream went;
 *   - base_port_handle_buf_divert_ack:684 the buffer is pending, but no send
 *     out of this port (named) still owes an answer: counted already, or
 *     never sent there;
 *   - base_port_handle_buf_divert_ack:669 the last acknowledgement could not
 *     be sent upstream (the upstream peer refused it); the record is done
 *     with all the same;
 *   - base_port_src_event_func:706 (and 708) the same acknowledgement came
 *     back to the port on this thread, or too many deliveries are nested
 *     on it.
 *
 * Thread-safe, as base_port_fwd_event_to_intlinks. */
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
