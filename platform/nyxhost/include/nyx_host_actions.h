/* Host stand-in (libnyxhost.so off the device): what the host framework does
 * that the library does not, for tests, the harness and the demo; plus
 * failure injection and call counters. Not part of the device's host API.
 *
 * Behaviour of the stand-in's list functions that callers depend on:
 *  - nyx_list_traverse visits the elements in list order, reading each node's
 *    next before calling back (no change to the list during a traverse is
 *    safe while lists relocate). For an empty (NULL) list it returns the
 *    chosen empty result (NYX_TRUE unless set otherwise); at a callback that
 *    answers 0 it either stops there (the default) or goes on to the end
 *    (nyx_host_set_traverse_choices), and then answers NYX_FALSE or NYX_TRUE
 *    by the chosen rule over the answers it was given (by default NYX_FALSE
 *    when any was 0; nyx_host_set_traverse_rule);
 *  - nyx_list_append/remove return the new head; find_custom returns the node;
 *    append returns NULL, with the list unchanged, when it makes no node;
 *  - with relocation on (the default), a change to a non-empty list moves the
 *    nodes it writes to new allocations and frees the old ones, so only the
 *    returned head is good afterwards (nyx_host_set_list_relocation);
 *  - lists are not locked: each list belongs to whoever holds its head.
 * Tear-down ownership: nyx_module_destroy releases the module's port lists
 * and the host ports in them (whose private records the caller released
 * first with base_port_destroy); nyx_port_destroy releases a port's name copy,
 * its parent list and its lock.
 * Every function here is thread-safe. */
#ifndef NYX_HOST_ACTIONS_H
#define NYX_HOST_ACTIONS_H

#include "nyx_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Joins two ports as peers: a's ext_link_func(NULL, a, b), then b's
 * ext_link_func(NULL, b, a). NYX_TRUE when both accepted; when the second
 * refuses, the first is undone. */
nyx_boolean nyx_host_join_ports(nyx_port *a, nyx_port *b);
/* Parts them: both ends' ext_unlink_func. */
void nyx_host_part_ports(nyx_port *a, nyx_port *b);

/* Calls the port's check_caps_reserve / check_caps_unreserve slot. */
nyx_boolean nyx_host_reserve_stream(nyx_port *port, nyx_port_caps *peer_caps,
                                    nyx_stream_info *stream_info);
nyx_boolean nyx_host_release_stream(nyx_port *port, uint32_t identity);

/* Delivers event at port through its event_func slot. */
nyx_boolean nyx_host_deliver_event(nyx_port *port, nyx_event *event);

/* Failure injection: the k-th call from now (1 = the next) of
 * nyx_module_create / nyx_port_create fails; 0 switches it off. */
void nyx_host_fail_module_create(int32_t k);
void nyx_host_fail_port_create(int32_t k);
/* Failure injection: the k-th nyx_list_append from now makes no node and
 * returns NULL, leaving the list unchanged; 0 switches it off. */
void nyx_host_fail_list_append(int32_t k);

/* The host's choices the contract leaves open. Set them before the modules
 * that should meet them are made; each holds from the next list call on.
 *
 * Relocation (on by default): every nyx_list_append to a non-empty list
 * moves the head node and the node whose next it sets to new allocations,
 * and every nyx_list_remove that leaves nodes moves the head of the result
 * and the node before the removed one; the old nodes (and removed ones) go
 * back to free at once, never to a cache,
 * so a reader still holding one reads freed memory (ASan reports it). Moved
 * nodes keep their data and order, and the live node count stays as it was.
 * NYX_FALSE switches it off: nodes then stay where they were made. */
void nyx_host_set_list_relocation(nyx_boolean on);
/* Traverse choices: what nyx_list_traverse answers for an empty list (any
 * value; NYX_TRUE by default), and whether it stops at the first callback
 * that answers 0 (NYX_TRUE, the default) or goes on through the whole list;
 * either way it then answers by the traverse rule. */
void nyx_host_set_traverse_choices(int32_t empty_result, nyx_boolean stops_at_zero);
/* Traverse rule: which 0 answers make a traverse of a non-empty list answer
 * NYX_FALSE, among the answers of the callbacks it made (every element's
 * when it goes on; up to and with the first 0 when it stops). Otherwise it
 * answers NYX_TRUE. A traverse that stops ends at its first 0, so for it
 * the last answer's rule is any answer's, and all answers' the first's. */
typedef enum nyx_host_traverse_rule {
    NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO,   /* any 0 (the default) */
    NYX_HOST_TRAVERSE_FAILS_ON_LAST_ZERO,  /* the last callback's answer decides */
    NYX_HOST_TRAVERSE_FAILS_ON_FIRST_ZERO, /* the first callback's answer decides */
    NYX_HOST_TRAVERSE_FAILS_WHEN_ALL_ZERO  /* NYX_FALSE only when every one gave 0 */
} nyx_host_traverse_rule;
void nyx_host_set_traverse_rule(nyx_host_traverse_rule rule);
/* What nyx_module_find_type answers for an identity the module has a type
 * for, and for one it has none for (by default 1 and 0; the library only
 * compares the answer with 1). */
void nyx_host_set_find_type_answers(int32_t found, int32_t missing);

/* Counters of the host functions the library calls, since the last reset. */
typedef enum nyx_host_call {
    NYX_HOST_CALL_LIST_APPEND,
    NYX_HOST_CALL_LIST_FIND_CUSTOM,
    NYX_HOST_CALL_LIST_TRAVERSE,
    NYX_HOST_CALL_LIST_REMOVE,
    NYX_HOST_CALL_LIST_FREE_LIST,
    NYX_HOST_CALL_MODULE_CREATE,
    NYX_HOST_CALL_MODULE_DESTROY,
    NYX_HOST_CALL_MODULE_FIND_TYPE,
    NYX_HOST_CALL_MODULE_REMOVE_TYPE,
    NYX_HOST_CALL_MODULE_ADD_TYPE,
    NYX_HOST_CALL_PORT_CREATE,
    NYX_HOST_CALL_PORT_DESTROY,
    NYX_HOST_CALL_PORT_SEND_EVENT_TO_PEER,
    NYX_HOST_CALL_COUNT
} nyx_host_call;

uint64_t nyx_host_call_count(nyx_host_call call);
void nyx_host_reset_call_counts(void);

/* List nodes alive now (made by append, not yet removed or freed). */
int64_t nyx_host_live_list_nodes(void);

/* The module type the host holds for identity: NYX_TRUE and *module_type set
 * when there is one. */
nyx_boolean nyx_host_module_type(nyx_module *module, uint32_t identity, uint32_t *module_type);

#ifdef __cplusplus
}
#endif

#endif /* NYX_HOST_ACTIONS_H */
