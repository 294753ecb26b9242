/* Our declarations of the host framework (libnyxhost.so): the records that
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

/* Answer of every operation the host calls through a record slot. */
typedef int32_t nyx_boolean;
#define NYX_TRUE 1
#define NYX_FALSE 0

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

/* One node of a host list. A list is a pointer to its head node; NULL is the
 * empty list. The library walks it along next[0] while next_count != 0. */
struct nyx_list {
    void *data;                 /* 0x00 */
    uintptr_t host_reserved_04; /* 0x04 */
    nyx_list **next;            /* 0x08 */
    uint32_t next_count;        /* 0x0c */
};

typedef void (*nyx_module_set_mod_fn)(nyx_module *module, uint32_t module_type, uint32_t identity);
typedef nyx_boolean (*nyx_module_query_mod_fn)(nyx_module *module, void *query_buf);
/* The host may pass arguments; none of them is read. */
typedef nyx_boolean (*nyx_module_aux_op_fn)(void);

struct nyx_module {
    uintptr_t host_reserved_00[4];           /* 0x00 */
    const char *name;                        /* 0x10 */
    uintptr_t host_reserved_14[3];           /* 0x14 */
    struct base_module_ctrl *module_private; /* 0x20 */
    uintptr_t host_reserved_24;              /* 0x24 */
    nyx_list *src_ports;                     /* 0x28 */
    uintptr_t host_reserved_2c;              /* 0x2c */
    nyx_list *sink_ports;                    /* 0x30 */
    uintptr_t host_reserved_34[4];           /* 0x34 */
    nyx_module_set_mod_fn set_mod;           /* 0x44 */
    nyx_module_query_mod_fn query_mod;       /* 0x48 */
    uintptr_t host_op_4c;                    /* 0x4c, the host's own slot */
    nyx_module_aux_op_fn aux_op_1;           /* 0x50 */
    nyx_module_aux_op_fn aux_op_2;           /* 0x54 */
    nyx_module_aux_op_fn aux_op_3;           /* 0x58 */
};

struct nyx_port_caps {
    int32_t caps_kind;     /* 0x00 */
    uint32_t caps_payload; /* 0x04, opaque: copied whole, never interpreted */
};

typedef nyx_boolean (*nyx_port_event_fn)(nyx_port *port, nyx_event *event);
/* The first argument of the two link operations is the host's; it is never read. */
typedef nyx_boolean (*nyx_port_ext_link_fn)(void *host_arg, nyx_port *port, nyx_port *peer);
typedef void (*nyx_port_ext_unlink_fn)(void *host_arg, nyx_port *port, nyx_port *peer);
typedef nyx_boolean (*nyx_port_caps_reserve_fn)(nyx_port *port, nyx_port_caps *peer_caps,
                                                nyx_stream_info *stream_info);
typedef nyx_boolean (*nyx_port_caps_unreserve_fn)(nyx_port *port, uint32_t identity);

struct nyx_port {
    nyx_list *parent_list;                           /* 0x00, first element: owning module */
    uintptr_t host_reserved_04[3];                   /* 0x04 */
    const char *name;                                /* 0x10 */
    int32_t refcount;                                /* 0x14, outstanding peer links */
    pthread_mutex_t lock;                            /* 0x18, initialised by the host */
    uintptr_t host_reserved_1c;                      /* 0x1c */
    struct base_port_private *port_private;          /* 0x20 */
    nyx_port_caps caps;                              /* 0x24 */
    uintptr_t host_reserved_2c[2];                   /* 0x2c */
    int32_t direction;                               /* 0x34, NYX_PORT_SRC or NYX_PORT_SINK */
    nyx_port *peer;                                  /* 0x38 */
    uintptr_t host_reserved_3c;                      /* 0x3c */
    nyx_port_event_fn event_func;                    /* 0x40 */
    uintptr_t host_op_44;                            /* 0x44, the host's own slot */
    nyx_port_ext_link_fn ext_link_func;              /* 0x48 */
    nyx_port_ext_unlink_fn ext_unlink_func;          /* 0x4c */
    uintptr_t host_op_50;                            /* 0x50, the host's own slot */
    nyx_port_caps_reserve_fn check_caps_reserve;     /* 0x54 */
    nyx_port_caps_unreserve_fn check_caps_unreserve; /* 0x58 */
};

struct nyx_event {
    int32_t type;              /* 0x00 */
    uint32_t identity;         /* 0x04 */
    int32_t direction;         /* 0x08 */
    int32_t module_event_type; /* 0x0c */
    uint32_t host_reserved_10; /* 0x10 */
    void *module_event_data;   /* 0x14 */
};

struct nyx_stream_info {
    uint32_t identity;   /* 0x00 */
    int32_t stream_type; /* 0x04 */
};

/* Payload of module event 38. */
struct nyx_buf_divert {
    uint32_t host_reserved_00[3];  /* 0x00 */
    int32_t buf_idx;               /* 0x0c */
    uint32_t host_reserved_10[10]; /* 0x10 */
    int32_t frame_id;              /* 0x38 */
    uint32_t host_reserved_3c[6];  /* 0x3c */
    uint32_t acked_in_place;       /* 0x54 */
    uint32_t buf_dirty;            /* 0x58 */
};

/* Payload of module event 39. */
struct nyx_buf_divert_ack {
    int32_t buf_idx;              /* 0x00 */
    uint32_t buf_dirty;           /* 0x04 */
    uint32_t host_reserved_08[2]; /* 0x08 */
    int32_t frame_id;             /* 0x10 */
};

typedef int32_t (*nyx_list_match_fn)(void *data, void *user_data);
typedef int32_t (*nyx_list_traverse_fn)(void *data, void *user_data);

/* Lists. Every function accepts NULL as the empty list. */
nyx_list *nyx_list_append(nyx_list *list, void *data, void *reserved_1, void *reserved_2);
nyx_list *nyx_list_find_custom(nyx_list *list, void *user_data, nyx_list_match_fn match);
int32_t nyx_list_traverse(nyx_list *list, nyx_list_traverse_fn fn, void *user_data);
nyx_list *nyx_list_remove(nyx_list *list, void *data);
int32_t nyx_list_free_list(nyx_list *list);

/* Modules and ports. */
nyx_module *nyx_module_create(const char *name);
int32_t nyx_module_destroy(nyx_module *module);
int32_t nyx_module_find_type(nyx_module *module, uint32_t identity);
int32_t nyx_module_remove_type(nyx_module *module, uint32_t identity);
int32_t nyx_module_add_type(nyx_module *module, uint32_t module_type, uint32_t identity);
nyx_port *nyx_port_create(const char *name, int32_t direction);
int32_t nyx_port_destroy(nyx_port *port);
nyx_boolean nyx_port_send_event_to_peer(nyx_port *port, nyx_event *event);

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
