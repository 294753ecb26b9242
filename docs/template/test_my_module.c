/* my_module over the module harness's C face: a divert that one consumer
 * answers in place and the other later is counted once and acknowledged
 * upstream once, when the later answer comes. Add your module's own cases;
 * declare every "[ERR]" line a case expects (ppbase_harness_expect_line),
 * since the harness counts any other as a failure. Exits 0 when all hold. */
#include <stdio.h>

#include "my_module.h"
#include "ppbase_harness/c_harness.h"

#define STREAM 0x101u

static int failures;

static void check(int holds, const char *what)
{
    if (!holds) {
        fprintf(stderr, "test_my_module: FAIL: %s\n", what);
        failures++;
    }
}

int main(void)
{
    my_module *module = my_module_create("mine");
    ppbase_test_harness *h = ppbase_harness_create(module ? my_module_host_module(module) : NULL);
    if (h == NULL) {
        fprintf(stderr, "test_my_module: no module under test\n");
        return 1;
    }
    /* The host reserves a stream on the sink port before the source ports. */
    check(ppbase_harness_reserve(h, ppbase_harness_sink_port(h, 0), STREAM) == NYX_TRUE &&
              ppbase_harness_reserve(h, ppbase_harness_src_port(h, 0), STREAM) == NYX_TRUE &&
              ppbase_harness_reserve(h, ppbase_harness_src_port(h, 1), STREAM) == NYX_TRUE,
          "the stream is reserved on the sink port and two source ports");
    ppbase_harness_answer_diverts(h, 0, PPBASE_HARNESS_IN_PLACE, 0);
    ppbase_harness_answer_diverts(h, 1, PPBASE_HARNESS_LATER, 0);

    const ppbase_harness_divert_result r = ppbase_harness_divert(h, 0, STREAM, 1, 0);
    check(r.delivered == NYX_TRUE && r.acked_in_place == 0, "the divert waits for the later one");
    check(my_module_diverts(module) == 1, "the divert is counted");
    check(ppbase_harness_acknowledge(h, 1, STREAM, 1, 0, 0) == NYX_TRUE,
          "the later answer is accepted");
    ppbase_harness_event up[1];
    check(ppbase_harness_upstream_events(h, 0, up, 1) == 1 &&
              up[0].module_event_type == NYX_MODULE_EVENT_BUF_DIVERT_ACK && up[0].frame_id == 1,
          "one acknowledgement went upstream");

    ppbase_harness_hand_back(h);
    check(my_module_destroy(module) == 0, "the module destroys its ports");
    failures += ppbase_harness_destroy(h);
    return failures == 0 ? 0 : 1;
}
