/* An integrator's program, built against an installed liborvid_ppbase_module
 * from the installed headers alone: it makes a control record and a port and
 * releases both, through the library and the host functions it declares. */
#include <stdio.h>
#include <stdlib.h>

#include "base_module.h"

static int fail(const char *what)
{
    fprintf(stderr, "install_consumer: %s\n", what);
    return 1;
}

int main(void)
{
    base_module_ctrl *ctrl = base_module_create_ctrl();
    if (ctrl == NULL)
        return fail("base_module_create_ctrl gave no record");
    if (ctrl->sink_port_count != 0 || ctrl->src_port_count != 0 || ctrl->parent != NULL)
        return fail("base_module_create_ctrl gave a record that is not zeroed");
    free(ctrl);

    nyx_port *port = base_port_create("consumer_src_0", NYX_PORT_SRC);
    if (port == NULL || port->port_private == NULL)
        return fail("base_port_create gave no port with a private record");
    if (base_port_destroy(port) != 0)
        return fail("base_port_destroy refused the port it made");
    nyx_port_destroy(port);

    puts("install_consumer: ok");
    return 0;
}
