/** @file
 * The module harness for tests written in C: one module under test over the
 * host stand-in, a scripted peer joined to each of its ports, streams
 * reserved the way the host does (sink port before source ports), diverts
 * pushed in at a sink port and answered by the downstream peers in place or
 * later, and what came back upstream and what the library logged, to read.
 * An "[ERR]" line the test did not declare (ppbase_harness_expect_line), or
 * a declared one that never came, is a failure that
 * ppbase_harness_destroy() reports and counts, as are a tear-down the
 * library refused and a buffer delivered and never answered. A crash
 * (a signal that kills the test) prints the signal, the event the harness
 * was delivering and the library's lines it held, then goes on to the
 * handler before, a sanitizer's included. The C face of ModuleHarness
 * (module_harness.h), in liborvid_ppbase_harness.so.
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

/** What the harness writes in both answer words of a divert's payload
 * before it pushes it: a word still holding it after the call was never
 * written, by the module or by its peers. */
#define PPBASE_HARNESS_UNANSWERED_WORD 0x5a5a5a5au

/** What a divert's answer words tell its caller upstream. */
typedef enum ppbase_harness_upstream_answer {
    PPBASE_HARNESS_ACKED_IN_PLACE = 0, /**< acked_in_place 1: acknowledged during the call */
    PPBASE_HARNESS_ANSWER_LATER = 1,   /**< acked_in_place 0: an acknowledgement event follows */
    PPBASE_HARNESS_NEVER_ANSWERED = 2, /**< a word still PPBASE_HARNESS_UNANSWERED_WORD, or
                                            acked_in_place neither 0 nor 1: the divert reached
                                            nobody, or the module kept it */
} ppbase_harness_upstream_answer;

/** What a divert's caller reads back after the call. */
typedef struct ppbase_harness_divert_result {
    nyx_boolean delivered;                 /**< the sink port's event function's answer */
    uint32_t acked_in_place;               /**< the payload's acked_in_place after the call */
    uint32_t buf_dirty;                    /**< the payload's buf_dirty after the call */
    uint32_t identity_after;               /**< the event's identity when the call returned */
    ppbase_harness_upstream_answer answer; /**< what the two answer words tell */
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

/** Takes over module and joins a peer to each of its ports.
 * \param module made by base_module_init or by a derived module's own maker;
 *        the harness tears it down (ppbase_harness_destroy) unless it is
 *        handed back first (ppbase_harness_hand_back)
 * \return the harness
 * \retval NULL module is NULL, or the harness cannot be made (out of memory) */
ppbase_test_harness *ppbase_harness_create(nyx_module *module);

/** The module under test.
 * \param harness the harness (NULL gives NULL)
 * \return the module, or NULL once handed back */
nyx_module *ppbase_harness_module(const ppbase_test_harness *harness);
/** The module's index-th sink or source port, in list order.
 * \param harness the harness (NULL gives NULL)
 * \param index from 0
 * \return the port, or NULL past the end or once the module is handed back @{ */
nyx_port *ppbase_harness_sink_port(const ppbase_test_harness *harness, size_t index);
nyx_port *ppbase_harness_src_port(const ppbase_test_harness *harness, size_t index);
/** @} */

/** Reserves or releases a stream on a module port through the port's own
 * slot (check_caps_reserve, check_caps_unreserve), as the host does;
 * reserve on the sink port before the source ports, since a source port
 * links to the sink port that holds the stream already.
 * \param harness the harness
 * \param port a port of the module under test
 * \param identity the stream's identity
 * \return the library's answer
 * \retval NYX_TRUE reserved (released)
 * \retval NYX_FALSE refused, with the library's line where it logs one; also
 *         for a NULL harness or one whose module was handed back @{ */
nyx_boolean ppbase_harness_reserve(ppbase_test_harness *harness, nyx_port *port, uint32_t identity);
nyx_boolean ppbase_harness_release(ppbase_test_harness *harness, nyx_port *port, uint32_t identity);
/** @} */

/** How the peer of one source port answers every divert, unless its buffer
 * has an answer of its own (ppbase_harness_answer_buffer).
 * \param harness the harness
 * \param src_index the source port's index; past the last port nothing changes
 * \param answer in place (the default), later, or not at all
 * \param dirty non-zero: report the buffer dirty */
void ppbase_harness_answer_diverts(ppbase_test_harness *harness, size_t src_index,
                                   ppbase_harness_answer answer, int dirty);
/** How the peer of one source port answers the diverts of one buffer,
 * whatever ppbase_harness_answer_diverts says; kept until told again.
 * \param harness the harness
 * \param src_index the source port's index; past the last port nothing changes
 * \param frame_id the buffer's frame
 * \param buf_idx the buffer's index in its frame
 * \param answer in place, later, or not at all
 * \param dirty non-zero: report the buffer dirty */
void ppbase_harness_answer_buffer(ppbase_test_harness *harness, size_t src_index, int32_t frame_id,
                                  int32_t buf_idx, ppbase_harness_answer answer, int dirty);

/** A diverted buffer (module event 38, downstream) arriving from upstream
 * at one sink port, its answer words pre-set to
 * PPBASE_HARNESS_UNANSWERED_WORD. A divert the sink port took and did not
 * acknowledge in place is owed an acknowledgement at that port's upstream
 * peer by ppbase_harness_destroy, which fails the test otherwise (unless
 * ppbase_harness_expect_unanswered declared it).
 * \param harness the harness
 * \param sink_index the sink port's index
 * \param identity the divert's identity
 * \param frame_id the buffer's frame
 * \param buf_idx the buffer's index in its frame
 * \return what the caller read back; delivered NYX_FALSE and answer
 *         PPBASE_HARNESS_NEVER_ANSWERED past the last sink port */
ppbase_harness_divert_result ppbase_harness_divert(ppbase_test_harness *harness, size_t sink_index,
                                                   uint32_t identity, int32_t frame_id,
                                                   int32_t buf_idx);

/** An upstream answer in words, as the harness prints it.
 * \param answer the answer
 * \return "acknowledged in place", "answer later" or "never answered" */
const char *ppbase_harness_answer_name(ppbase_harness_upstream_answer answer);

/** The later acknowledgement (module event 39, upstream) of one buffer by
 * the peer of one source port. A refusal and the library's lines it caused
 * are kept for ppbase_harness_destroy's report. Thread-safe, unlike the
 * rest of the harness.
 * \param harness the harness
 * \param src_index the source port's index
 * \param identity the identity the peer received the divert under
 * \param frame_id the buffer's frame
 * \param buf_idx the buffer's index in its frame
 * \param dirty non-zero: report the buffer dirty
 * \return the module's answer
 * \retval NYX_TRUE counted (and, for the last one, sent upstream)
 * \retval NYX_FALSE refused, with the library's line; also past the last
 *         source port */
nyx_boolean ppbase_harness_acknowledge(ppbase_test_harness *harness, size_t src_index,
                                       uint32_t identity, int32_t frame_id, int32_t buf_idx,
                                       int dirty);

/** What the peer of one sink port (upstream) received so far, in order.
 * \param harness the harness
 * \param sink_index the sink port's index
 * \param events where the first max events are copied; may be NULL when max is 0
 * \param max room in events
 * \return how many events the peer received; 0 past the last port */
size_t ppbase_harness_upstream_events(const ppbase_test_harness *harness, size_t sink_index,
                                      ppbase_harness_event *events, size_t max);
/** What the peer of one source port (downstream) received so far, in order.
 * \param harness the harness
 * \param src_index the source port's index
 * \param events where the first max events are copied; may be NULL when max is 0
 * \param max room in events
 * \return how many events the peer received; 0 past the last port */
size_t ppbase_harness_downstream_events(const ppbase_test_harness *harness, size_t src_index,
                                        ppbase_harness_event *events, size_t max);

/** Pending-ack records listed at one sink port now.
 * \param harness the harness
 * \param sink_index the sink port's index
 * \return the port's pending_ack_count; 0 past the last port */
int32_t ppbase_harness_pending(const ppbase_test_harness *harness, size_t sink_index);

/** How many lines the library logged since the harness was made.
 * \param harness the harness (NULL gives 0)
 * \return the count */
size_t ppbase_harness_log_count(const ppbase_test_harness *harness);
/** One line the library logged since the harness was made.
 * \param harness the harness
 * \param index from 0
 * \return the line, valid until the next line is logged or the harness is
 *         destroyed; NULL past the end */
const char *ppbase_harness_log_line(const ppbase_test_harness *harness, size_t index);

/** Declares an "[ERR]" line the test expects: every line that begins
 * "[ERR] " function_and_number "," is then no failure, and
 * ppbase_harness_destroy reports a failure when no such line came.
 * \param harness the harness
 * \param function_and_number as the line gives them,
 *        "base_port_handle_buf_divert_ack:684" */
void ppbase_harness_expect_line(ppbase_test_harness *harness, const char *function_and_number);

/** Declares that every divert of one buffer that the harness delivers stays
 * unanswered, as the test means it to: ppbase_harness_destroy then reports
 * no failure for it, but reports one when it was answered after all.
 * \param harness the harness
 * \param frame_id the buffer's frame
 * \param buf_idx the buffer's index in its frame */
void ppbase_harness_expect_unanswered(ppbase_test_harness *harness, int32_t frame_id,
                                      int32_t buf_idx);

/** Releases the streams and parts every peer, then gives the module back
 * for its maker to destroy; the harness keeps checking the lines and the
 * answers until its own destroy.
 * \param harness the harness
 * \return the module; NULL when handed back already */
nyx_module *ppbase_harness_hand_back(ppbase_test_harness *harness);

/** The end of the test: tears down what is left (streams, peers, ports and
 * module, every destroy's result checked) and frees the harness. Prints to
 * stderr, as "ppbase_harness: FAIL: ...", each failure: a line not
 * declared (with the event the harness was delivering when it was logged),
 * a declared line that never came, a refused tear-down, and a buffer
 * delivered and never answered (naming its frame, buffer, port and identity,
 * and whether its answer words were never written or it was to be answered
 * later and no acknowledgement came upstream); then every line the library
 * logged, when anything failed.
 * \param harness the harness; NULL does nothing
 * \return how many failures there were: 0 for a test that passed */
int ppbase_harness_destroy(ppbase_test_harness *harness);

#ifdef __cplusplus
}
#endif

#endif /* PPBASE_HARNESS_C_HARNESS_H */
