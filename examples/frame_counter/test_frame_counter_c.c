/* frame_counter over the module harness's C face, as a module author who
 * writes C tests it: a divert answered in place by one consumer and later by
 * the other is counted once and goes upstream once, under the divert's
 * identity, when the later answer comes; an acknowledgement under an
 * identity the source port does not hold is refused with the line the test
 * declared; and the harness tears down with no line it did not expect.
 * Last, what the harness's destroy counts as failures: a line the test did
 * not declare and a declared one that never came (printed on stderr as the
 * harness reports them). Exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "frame_counter.h"
#include "ppbase_harness/c_harness.h"

#define PREVIEW 0x101u

static int failures;

static void check(int holds, const char *what)
{
    if (!holds) {
        fprintf(stderr, "test_frame_counter_c: FAIL: %s\n", what);
        failures++;
    }
}

int main(void)
{
    frame_counter *counter = frame_counter_create("fc");
    ppbase_test_harness *h = ppbase_harness_create(counter ? frame_counter_module(counter) : NULL);
    if (h == NULL) {
        fprintf(stderr, "test_frame_counter_c: no module under test\n");
        return 1;
    }
    check(ppbase_harness_reserve(h, ppbase_harness_sink_port(h, 0), PREVIEW) == NYX_TRUE,
          "the sink port reserves the stream");
    check(ppbase_harness_reserve(h, ppbase_harness_src_port(h, 0), PREVIEW) == NYX_TRUE &&
              ppbase_harness_reserve(h, ppbase_harness_src_port(h, 1), PREVIEW) == NYX_TRUE,
          "both source ports reserve it");
    ppbase_harness_answer_diverts(h, 0, PPBASE_HARNESS_IN_PLACE, 0);
    ppbase_harness_answer_diverts(h, 1, PPBASE_HARNESS_LATER, 0);

    const ppbase_harness_divert_result r = ppbase_harness_divert(h, 0, PREVIEW, 7, 0);
    check(r.delivered == NYX_TRUE && r.acked_in_place == 0 && r.identity_after == PREVIEW,
          "the divert waits for the later consumer, its identity as it was");
    check(frame_counter_frames(counter, PREVIEW) == 1, "the divert is counted");
    check(ppbase_harness_pending(h, 0) == 1, "one record waits at the sink port");
    check(ppbase_harness_upstream_events(h, 0, NULL, 0) == 0, "nothing went upstream yet");

    ppbase_harness_expect_line(h, "base_port_handle_buf_divert_ack:633");
    check(ppbase_harness_acknowledge(h, 1, 0x999u, 7, 0, 0) == NYX_FALSE,
          "an acknowledgement under a stream the port does not hold is refused");
    check(ppbase_harness_acknowledge(h, 1, PREVIEW, 7, 0, 1) == NYX_TRUE,
          "the later answer is accepted");

    ppbase_harness_event up[2];
    check(ppbase_harness_upstream_events(h, 0, up, 2) == 1 &&
              up[0].module_event_type == NYX_MODULE_EVENT_BUF_DIVERT_ACK &&
              up[0].identity == PREVIEW && up[0].frame_id == 7 && up[0].buf_dirty == 1,
          "one dirty acknowledgement went upstream under the divert's identity");
    check(ppbase_harness_pending(h, 0) == 0, "no record waits any more");
    check(ppbase_harness_log_count(h) == 1 &&
              strncmp(ppbase_harness_log_line(h, 0), "[ERR] base_port_handle_buf_divert_ack:633,",
                      42) == 0,
          "the library logged the refusal, and nothing else since the harness took the module");

    ppbase_harness_hand_back(h);
    check(frame_counter_destroy(counter) == 0, "the counter destroys its ports and module");
    failures += ppbase_harness_destroy(h);

    ppbase_test_harness *strict = ppbase_harness_create(base_module_init("strict"));
    ppbase_harness_expect_line(strict, "base_port_destroy:795");
    ppbase_harness_acknowledge(strict, 0, PREVIEW, 1, 0, 0);
    fprintf(stderr, "test_frame_counter_c: two failures of the harness's own, on purpose:\n");
    check(ppbase_harness_destroy(strict) == 2,
          "an undeclared line and a declared one that never came are two failures");
    if (failures == 0)
        printf("test_frame_counter_c: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
