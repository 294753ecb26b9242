/** @file
 * Our declarations of the host framework (libnyxhost.so): the records that
 * the host lays out and the thirteen functions that this library calls.
 *
 * The host owns every record declared here; the library only reads and
 * writes the named fields. The host_reserved_* words stand for bytes that the
 * host keeps for itself: they are declared so that, on the 32-bit Android
 * target (ILP32, a 4-byte pthread_mutex_t), every named field sits at the
 * offset the host uses. That is checked at compile time at the end of this
 * file. On other targets the same declarations take their natural layout. */
#ifndef NYX_HOST_H
#define NYX_HOST_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Answer of every operation the host calls through a record slot:
 * NYX_TRUE (1) or NYX_FALSE (0). */
typedef int32_t nyx_boolean;
#define NYX_TRUE 1  /**< an operation's success */
#define NYX_FALSE 0 /**< an operation's failure */

struct base_module_ctrl;
struct base_port_private;

typedef struct nyx_list nyx_list;
typedef struct nyx_module nyx_module;
typedef struct nyx_port nyx_port;
typedef struct nyx_port_caps nyx_port_caps;
typedef struct nyx_event nyx_event;
typedef struct nyx_stream_info nyx_stream_info;
typedef struct nyx_buf_divert nyx_buf_divert;
typedef struct nyx_buf_divert_ack nyx_buf_divert_ack;

/** One node of a host list. A list is a pointer to its head node; NULL is the
 * empty list. The library walks it along next[0] while next_count != 0, and
 * changes it only through the host's list functions, keeping the head each
 * returns as the list. */
struct nyx_list {
    void *data;                 /**< 0x00: the element; never freed with the node */
    uintptr_t host_reserved_04; /**< 0x04: the host's */
    nyx_list **next;            /**< 0x08: next[0] is the following node */
    uint32_t next_count;        /**< 0x0c: 0 on the last node */
};

/** A module's set_mod operation: records the module type for a stream identity. */
typedef void (*nyx_module_set_mod_fn)(nyx_module *module, uint32_t module_type, uint32_t identity);
/** A module's query_mod operation. */
typedef nyx_boolean (*nyx_module_query_mod_fn)(nyx_module *module, void *query_buf);
/** A module's aux_op_1 ... aux_op_3. The host may pass arguments; none of
 * them is read. */
typedef nyx_boolean (*nyx_module_aux_op_fn)(void);

/** A module as the host keeps it: its name, the library's control record,
 * its two port lists and the module operations the host calls. */
struct nyx_module {
    uintptr_t host_reserved_00[4];           /**< 0x00: the host's */
    const char *name;                        /**< 0x10: the module's name */
    uintptr_t host_reserved_14[3];           /**< 0x14: the host's */
    struct base_module_ctrl *module_private; /**< 0x20: the library's control record */
    uintptr_t host_reserved_24;              /**< 0x24: the host's */
    nyx_list *src_ports;                     /**< 0x28: its source ports, a host list */
    uintptr_t host_reserved_2c;              /**< 0x2c: the host's */
    nyx_list *sink_ports;                    /**< 0x30: its sink ports, a host list */
    uintptr_t host_reserved_34[4];           /**< 0x34: the host's */
    nyx_module_set_mod_fn set_mod;           /**< 0x44: operation */
    nyx_module_query_mod_fn query_mod;       /**< 0x48: operation */
    uintptr_t host_op_4c;                    /**< 0x4c: the host's own slot */
    nyx_module_aux_op_fn aux_op_1;           /**< 0x50: operation */
    nyx_module_aux_op_fn aux_op_2;           /**< 0x54: operation */
    nyx_module_aux_op_fn aux_op_3;           /**< 0x58: operation */
};

/** What a port offers a peer; copied whole when a stream is reserved. */
struct nyx_port_caps {
    int32_t caps_kind;     /**< 0x00: 2 (BASE_PORT_CAPS_KIND) on the library's ports */
    uint32_t caps_payload; /**< 0x04: opaque: copied whole, never interpreted */
};

/** A port's event_func: delivers an event that arrives at the port; the
 * answer goes back to the sender. */
typedef nyx_boolean (*nyx_port_event_fn)(nyx_port *port, nyx_event *event);
/** A port's ext_link_func: joins port to its peer. The first argument is the
 * host's; it is never read. */
typedef nyx_boolean (*nyx_port_ext_link_fn)(void *host_arg, nyx_port *port, nyx_port *peer);
/** A port's ext_unlink_func: parts port from its peer. The first argument is
 * the host's; it is never read. */
typedef void (*nyx_port_ext_unlink_fn)(void *host_arg, nyx_port *port, nyx_port *peer);
/** A port's check_caps_reserve: reserves the stream stream_info names on the port. */
typedef nyx_boolean (*nyx_port_caps_reserve_fn)(nyx_port *port, nyx_port_caps *peer_caps,
                                                nyx_stream_info *stream_info);
/** A port's check_caps_unreserve: releases the stream identity on the port. */
typedef nyx_boolean (*nyx_port_caps_unreserve_fn)(nyx_port *port, uint32_t identity);

/** A port as the host keeps it: its module, name, lock, peer and the port
 * operations the host calls. The host never holds a port's lock while it
 * calls one of that port's operations. */
struct nyx_port {
    nyx_list *parent_list;                           /**< 0x00: first element: owning module */
    uintptr_t host_reserved_04[3];                   /**< 0x04: the host's */
    const char *name;                                /**< 0x10: the port's own copy of its name */
    int32_t refcount;                                /**< 0x14: outstanding peer links */
    pthread_mutex_t lock;                            /**< 0x18: initialised by the host */
    uintptr_t host_reserved_1c;                      /**< 0x1c: the host's */
    struct base_port_private *port_private;          /**< 0x20: the library's own record */
    nyx_port_caps caps;                              /**< 0x24: what it offers its peer */
    uintptr_t host_reserved_2c[2];                   /**< 0x2c: the host's */
    int32_t direction;                               /**< 0x34: NYX_PORT_SRC or NYX_PORT_SINK */
    nyx_port *peer;                                  /**< 0x38: the neighbouring module's port */
    uintptr_t host_reserved_3c;                      /**< 0x3c: the host's */
    nyx_port_event_fn event_func;                    /**< 0x40: operation */
    uintptr_t host_op_44;                            /**< 0x44: the host's own slot */
    nyx_port_ext_link_fn ext_link_func;              /**< 0x48: operation */
    nyx_port_ext_unlink_fn ext_unlink_func;          /**< 0x4c: operation */
    uintptr_t host_op_50;                            /**< 0x50: the host's own slot */
    nyx_port_caps_reserve_fn check_caps_reserve;     /**< 0x54: operation */
    nyx_port_caps_unreserve_fn check_caps_unreserve; /**< 0x58: operation */
};

/** An event between ports. A module event (type NYX_EVENT_TYPE_MODULE)
 * carries a module event type and may point to a payload: a divert (38)
 * points to a nyx_buf_divert, its acknowledgement (39) to a
 * nyx_buf_divert_ack. The record belongs to one call at a time; the library
 * rewrites identity while it fans the event out and sets it back before it
 * returns. */
struct nyx_event {
    int32_t type;              /**< 0x00: the event's type */
    uint32_t identity;         /**< 0x04: the stream identity it travels on */
    int32_t direction;         /**< 0x08: NYX_EVENT_UPSTREAM or NYX_EVENT_DOWNSTREAM */
    int32_t module_event_type; /**< 0x0c: of a module event: 38, 39 or another */
    uint32_t host_reserved_10; /**< 0x10: the host's */
    void *module_event_data;   /**< 0x14: the payload, or NULL */
};

/** The stream a reservation names; the library keeps a pointer to it until
 * the stream is released. */
struct nyx_stream_info {
    uint32_t identity;   /**< 0x00: the stream identity */
    int32_t stream_type; /**< 0x04: NYX_STREAM_TYPE_NO_CAPS_COPY leaves the caps uncopied */
};

/** Payload of module event 38, a diverted buffer: which buffer, and the two
 * answer words a receiver writes during the send and the divert's caller
 * reads back when the call returns. */
struct nyx_buf_divert {
    uint32_t host_reserved_00[3];  /**< 0x00: the host's */
    int32_t buf_idx;               /**< 0x0c: the buffer's index; with frame_id, its key */
    uint32_t host_reserved_10[10]; /**< 0x10: the host's */
    int32_t frame_id;              /**< 0x38: the buffer's frame */
    uint32_t host_reserved_3c[6];  /**< 0x3c: the host's */
    /** 0x54: 1 when the buffer was acknowledged in place, during the send:
     * written by each receiver before it returns (0: it answers later, by an
     * event 39), and read by the divert's caller when the call returns (1:
     * no acknowledgement event follows). */
    uint32_t acked_in_place;
    /** 0x58: non-zero when a receiver reports the buffer dirty; read by the
     * caller with acked_in_place = 1 as the merged flag of every receiver. */
    uint32_t buf_dirty;
};

/** Payload of module event 39, a receiver's later acknowledgement of a
 * diverted buffer; the one that goes upstream carries every receiver's
 * dirty flags merged. */
struct nyx_buf_divert_ack {
    int32_t buf_idx;              /**< 0x00: the buffer's index */
    uint32_t buf_dirty;           /**< 0x04: non-zero when the buffer is dirty */
    uint32_t host_reserved_08[2]; /**< 0x08: the host's */
    int32_t frame_id;             /**< 0x10: the buffer's frame */
};

/** A match for nyx_list_find_custom: nonzero when data is the one sought. */
typedef int32_t (*nyx_list_match_fn)(void *data, void *user_data);
/** A callback for nyx_list_traverse; 0 means failure. */
typedef int32_t (*nyx_list_traverse_fn)(void *data, void *user_data);

/** @name Lists
 * Every function accepts NULL as the empty list. @{ */
/** Adds data at the end.
 * \param list the list
 * \param data the new element
 * \param reserved_1 always NULL
 * \param reserved_2 always NULL
 * \return the head of the resulting list, which the caller keeps as the
 *         list; NULL when no node could be made (the list unchanged) */
nyx_list *nyx_list_append(nyx_list *list, void *data, void *reserved_1, void *reserved_2);
/** The first element for which match(data, user_data) gives nonzero.
 * \param list the list
 * \param user_data passed to match
 * \param match the test
 * \return its node, or NULL */
nyx_list *nyx_list_find_custom(nyx_list *list, void *user_data, nyx_list_match_fn match);
/** Calls fn(data, user_data) for the elements; what it answers for an empty
 * list, and whether it goes on past a call that gives 0, are the host's.
 * \param list the list
 * \param fn the callback
 * \param user_data passed to fn
 * \return 0 for failure */
int32_t nyx_list_traverse(nyx_list *list, nyx_list_traverse_fn fn, void *user_data);
/** Unlinks data, which is not released.
 * \param list the list
 * \param data the element
 * \return the new head, kept in place of list */
nyx_list *nyx_list_remove(nyx_list *list, void *data);
/** Releases the nodes, never the data.
 * \param list the list
 * \return not read */
int32_t nyx_list_free_list(nyx_list *list);
/** @} */

/** @name Modules and ports
 * @{ */
/** A new module with empty port lists.
 * \param name its name
 * \return the module, or NULL on failure */
nyx_module *nyx_module_create(const char *name);
/** Releases a module.
 * \param module the module
 * \return not read */
int32_t nyx_module_destroy(nyx_module *module);
/** Whether the module has a type for identity.
 * \param module the module
 * \param identity the stream's identity
 * \return the host's answer; the library compares it with 1 only */
int32_t nyx_module_find_type(nyx_module *module, uint32_t identity);
/** Forgets the module's type for identity.
 * \param module the module
 * \param identity the stream's identity
 * \return not read */
int32_t nyx_module_remove_type(nyx_module *module, uint32_t identity);
/** Records module_type for identity.
 * \param module the module
 * \param module_type the type
 * \param identity the stream's identity
 * \return not read */
int32_t nyx_module_add_type(nyx_module *module, uint32_t module_type, uint32_t identity);
/** A new port with its own copy of name, an empty parent list, no peer, a
 * link count of 0 and a lock ready for use.
 * \param name its name
 * \param direction its direction
 * \return the port, or NULL on failure */
nyx_port *nyx_port_create(const char *name, int32_t direction);
/** Releases a port whose private record is gone.
 * \param port the port
 * \return not read */
int32_t nyx_port_destroy(nyx_port *port);
/** Hands event to the peer of port (its event_func); how a module sends
 * anything to its neighbour.
 * \param port the sending port
 * \param event the event
 * \return the peer's answer */
nyx_boolean nyx_port_send_event_to_peer(nyx_port *port, nyx_event *event);
/** @} */

#ifdef __cplusplus
}
#endif

/* ---- Layout on the device ------------------------------------------------ */
#if defined(__cplusplus)
#define NYX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define NYX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define NYX_ASSERT_OFFSET(type, field, off)                                                        \
    NYX_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " must sit at " #off)

#if defined(__ANDROID__) && !defined(__LP64__)
NYX_STATIC_ASSERT(sizeof(void *) == 4, "32-bit Android has 4-byte pointers");
NYX_STATIC_ASSERT(sizeof(pthread_mutex_t) == 4, "32-bit Android has a one-word mutex");

NYX_ASSERT_OFFSET(nyx_list, data, 0x00);
NYX_ASSERT_OFFSET(nyx_list, next, 0x08);
NYX_ASSERT_OFFSET(nyx_list, next_count, 0x0c);

NYX_ASSERT_OFFSET(nyx_module, name, 0x10);
NYX_ASSERT_OFFSET(nyx_module, module_private, 0x20);
NYX_ASSERT_OFFSET(nyx_module, src_ports, 0x28);
NYX_ASSERT_OFFSET(nyx_module, sink_ports, 0x30);
NYX_ASSERT_OFFSET(nyx_module, set_mod, 0x44);
NYX_ASSERT_OFFSET(nyx_module, query_mod, 0x48);
NYX_ASSERT_OFFSET(nyx_module, aux_op_1, 0x50);
NYX_ASSERT_OFFSET(nyx_module, aux_op_2, 0x54);
NYX_ASSERT_OFFSET(nyx_module, aux_op_3, 0x58);

NYX_ASSERT_OFFSET(nyx_port, parent_list, 0x00);
NYX_ASSERT_OFFSET(nyx_port, name, 0x10);
NYX_ASSERT_OFFSET(nyx_port, refcount, 0x14);
NYX_ASSERT_OFFSET(nyx_port, lock, 0x18);
NYX_ASSERT_OFFSET(nyx_port, port_private, 0x20);
NYX_ASSERT_OFFSET(nyx_port, caps, 0x24);
NYX_ASSERT_OFFSET(nyx_port, caps.caps_kind, 0x24);
NYX_ASSERT_OFFSET(nyx_port, caps.caps_payload, 0x28);
NYX_ASSERT_OFFSET(nyx_port, direction, 0x34);
NYX_ASSERT_OFFSET(nyx_port, peer, 0x38);
NYX_ASSERT_OFFSET(nyx_port, event_func, 0x40);
NYX_ASSERT_OFFSET(nyx_port, ext_link_func, 0x48);
NYX_ASSERT_OFFSET(nyx_port, ext_unlink_func, 0x4c);
NYX_ASSERT_OFFSET(nyx_port, check_caps_reserve, 0x54);
NYX_ASSERT_OFFSET(nyx_port, check_caps_unreserve, 0x58);

NYX_ASSERT_OFFSET(nyx_port_caps, caps_kind, 0x00);
NYX_ASSERT_OFFSET(nyx_port_caps, caps_payload, 0x04);

NYX_ASSERT_OFFSET(nyx_event, type, 0x00);
NYX_ASSERT_OFFSET(nyx_event, identity, 0x04);
NYX_ASSERT_OFFSET(nyx_event, direction, 0x08);
NYX_ASSERT_OFFSET(nyx_event, module_event_type, 0x0c);
NYX_ASSERT_OFFSET(nyx_event, module_event_data, 0x14);

NYX_ASSERT_OFFSET(nyx_stream_info, identity, 0x00);
NYX_ASSERT_OFFSET(nyx_stream_info, stream_type, 0x04);

NYX_ASSERT_OFFSET(nyx_buf_divert, buf_idx, 0x0c);
NYX_ASSERT_OFFSET(nyx_buf_divert, frame_id, 0x38);
NYX_ASSERT_OFFSET(nyx_buf_divert, acked_in_place, 0x54);
NYX_ASSERT_OFFSET(nyx_buf_divert, buf_dirty, 0x58);

NYX_ASSERT_OFFSET(nyx_buf_divert_ack, buf_idx, 0x00);
NYX_ASSERT_OFFSET(nyx_buf_divert_ack, buf_dirty, 0x04);
NYX_ASSERT_OFFSET(nyx_buf_divert_ack, frame_id, 0x10);
#endif

#endif /* NYX_HOST_H */
