/* A C test over the harness's C face that crashes on purpose inside a
 * divert it delivers, run by check_crash_report.cmake: the module's sink
 * port's event function (a derived module's own) writes to a bad address,
 * after the library logged a refusal that the harness holds. */
#include <stdint.h>

#include "ppbase_harness/c_harness.h"

static volatile uintptr_t bad_address = 16;

static nyx_boolean crash(nyx_port *port, nyx_event *event)
{
    (void)port;
    (void)event;
    *(volatile int *)bad_address = 1;
    return NYX_TRUE;
}

int main(void)
{
    ppbase_test_harness *h = ppbase_harness_create(base_module_init("ccrash"));
    if (h == NULL)
        return 2;
    /* Before the sink port holds the stream: refused, with line 185. */
    ppbase_harness_expect_line(h, "base_port_update_int_links:185");
    ppbase_harness_reserve(h, ppbase_harness_src_port(h, 0), 0x101);
    ppbase_harness_sink_port(h, 0)->event_func = crash;
    ppbase_harness_divert(h, 0, 0x101, 3, 1);
    return ppbase_harness_destroy(h) == 0 ? 3 : 4; /* never reached */
}
