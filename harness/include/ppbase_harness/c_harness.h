/** @file
 * The module harness for tests written in C: one module under test over the
 * host stand-in, a scripted peer joined to each of its ports, streams
 * reserved the way the host does (sink port before source ports), diverts
 * pushed in at a sink port and answered by the downstream peers in place or
 * later, and what came back upstream and what the library logged, to read.
 * An "[ERR]" line the test did not declare (ppbase_harness_expect_line), or
 * a declared one that never came, is a failure that
 * ppbase_harness_destroy() reports and counts, as is a tear-down the
 * library refused. The C face of ModuleHarness (module_harness.h), in
 * liborvid_ppbase_harness.so.
 *
 * Ports are named by their index in the module's lists (sink port i, source
 * port i); each has a peer of its own, an upstream one at a sink port and a
 * downstream one at a source port. Thread-bound, but for
 * ppbase_harness_acknowledge(), which any thread may call. Only one harness
 * may live at a time, and no LogCapture beside it. */
#ifndef PPBASE_HARNESS_C_HARNESS_H
#define PPBASE_HARNESS_C_HARNESS_H

#include <stddef.h>
#include <stdint.h>

#include "base_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One module under test with its peers. */
typedef struct ppbase_test_harness ppbase_test_harness;

/** How a downstream peer answers a divert it receives. */
typedef enum ppbase_harness_answer {
    PPBASE_HARNESS_IN_PLACE = 0, /**< acked_in_place = 1 before its event function returns */
    PPBASE_HARNESS_LATER =
        1, /**< acked_in_place = 0: acknowledge with ppbase_harness_acknowledge */
    PPBASE_HARNESS_LEAVE_ALONE = 2, /**< touches neither answer word */
} ppbase_harness_answer;

/** What a divert's caller reads back after the call. */
typedef struct ppbase_harness_divert_result {
    nyx_boolean delivered;   /**< the sink port's event function's answer */
    uint32_t acked_in_place; /**< the payload's acked_in_place after the call */
    uint32_t buf_dirty;      /**< the payload's buf_dirty after the call */
    uint32_t identity_after; /**< the event's identity when the call returned */
} ppbase_harness_divert_result;

/** One event a peer received. */
typedef struct ppbase_harness_event {
    int32_t type;              /**< the event's type */
    uint32_t identity;         /**< its identity as it arrived */
    int32_t direction;         /**< its direction */
    int32_t module_event_type; /**< its module event type (38 divert, 39 acknowledgement) */
    int32_t frame_id;          /**< of a divert or acknowledgement payload, else 0 */
    int32_t buf_idx;           /**< of a divert or acknowledgement payload, else 0 */
    uint32_t buf_dirty;        /**< of an acknowledgement payload, as it arrived */
} ppbase_harness_event;

/** Takes over module (made by base_module_init or a derived module's own
 * maker) and joins a peer to each of its ports. NULL when module is NULL or
 * the harness cannot be made. */
ppbase_test_harness *ppbase_harness_create(nyx_module *module);

/** The module under test, or NULL once handed back. */
nyx_module *ppbase_harness_module(const ppbase_test_harness *harness);
/** The module's index-th sink or source port in list order; NULL past the
 * end. @{ */
nyx_port *ppbase_harness_sink_port(const ppbase_test_harness *harness, size_t index);
nyx_port *ppbase_harness_src_port(const ppbase_test_harness *harness, size_t index);
/** @} */

/** Reserves or releases a stream on a module port through its own slot, as
 * the host does; reserve on the sink port before the source ports. The
 * host's answer. @{ */
nyx_boolean ppbase_harness_reserve(ppbase_test_harness *harness, nyx_port *port, uint32_t identity);
nyx_boolean ppbase_harness_release(ppbase_test_harness *harness, nyx_port *port, uint32_t identity);
/** @} */

/** How the peer of source port src_index answers every divert (dirty: report
 * the buffer dirty), unless its buffer has an answer of its own. */
void ppbase_harness_answer_diverts(ppbase_test_harness *harness, size_t src_index,
                                   ppbase_harness_answer answer, int dirty);
/** How that peer answers the diverts of one buffer, whatever
 * ppbase_harness_answer_diverts says. */
void ppbase_harness_answer_buffer(ppbase_test_harness *harness, size_t src_index, int32_t frame_id,
                                  int32_t buf_idx, ppbase_harness_answer answer, int dirty);

/** A diverted buffer (module event 38, downstream) arriving from upstream at
 * sink port sink_index, under identity. */
ppbase_harness_divert_result ppbase_harness_divert(ppbase_test_harness *harness, size_t sink_index,
                                                   uint32_t identity, int32_t frame_id,
                                                   int32_t buf_idx);

/** The later acknowledgement (module event 39, upstream) of one buffer by the
 * peer of source port src_index, under the identity it received the divert
 * with. The module's answer; a refusal and the library's lines it caused
 * are kept for ppbase_harness_destroy's report. Any thread. */
nyx_boolean ppbase_harness_acknowledge(ppbase_test_harness *harness, size_t src_index,
                                       uint32_t identity, int32_t frame_id, int32_t buf_idx,
                                       int dirty);

/** What the peer of sink port sink_index (upstream) or of source port
 * src_index (downstream) received so far, in order: the count, with the
 * first max of them copied to events (which may be NULL when max is 0). @{ */
size_t ppbase_harness_upstream_events(const ppbase_test_harness *harness, size_t sink_index,
                                      ppbase_harness_event *events, size_t max);
size_t ppbase_harness_downstream_events(const ppbase_test_harness *harness, size_t src_index,
                                        ppbase_harness_event *events, size_t max);
/** @} */

/** Pending-ack records listed at sink port sink_index now. */
int32_t ppbase_harness_pending(const ppbase_test_harness *harness, size_t sink_index);

/** Lines the library logged since the harness was made, and the index-th of
 * them (NULL past the end; valid until the next line or the destroy). @{ */
size_t ppbase_harness_log_count(const ppbase_test_harness *harness);
const char *ppbase_harness_log_line(const ppbase_test_harness *harness, size_t index);
/** @} */

/** Declares an "[ERR]" line the test expects, by its function and number
 * ("base_port_handle_buf_divert_ack:684"): lines that begin
 * "[ERR] base_port_handle_buf_divert_ack:684," are not failures, and the
 * destroy reports it as a failure when no such line came. */
void ppbase_harness_expect_line(ppbase_test_harness *harness, const char *function_and_number);

/** Releases the streams and parts every peer, then gives the module back for
 * its maker to destroy; the harness keeps checking the lines until its own
 * destroy. NULL when handed back already. */
nyx_module *ppbase_harness_hand_back(ppbase_test_harness *harness);

/** Tears down what is left (streams, peers, ports and module, every
 * destroy's result checked) and frees the harness. Prints each failure to
 * stderr (a line not declared, with the event the harness was delivering
 * when it was logged; a declared line that never came; a refused tear-down)
 * and returns how many there were: 0 for a test that passed. NULL is 0. */
int ppbase_harness_destroy(ppbase_test_harness *harness);

#ifdef __cplusplus
}
#endif

#endif /* PPBASE_HARNESS_C_HARNESS_H */
