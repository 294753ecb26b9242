/* The three library functions a benchmark calls by name; everything else it
 * reaches through the operations the library installs in its ports. Kept as
 * pointers so that one benchmark body can drive the linked library or a copy
 * loaded from another build. */
#pragma once

#include "base_module.h"

namespace orvid_bench {

struct LibraryApi {
    nyx_module *(*module_init)(const char *name);
    int32_t (*port_destroy)(nyx_port *port);
    void (*module_deinit)(nyx_module *module);
};

} // namespace orvid_bench
