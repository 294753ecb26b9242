/* The two entry points ppbase_pipeline --module looks up in a module's
 * shared library, for running the dirty marker in the runner's pipeline:
 *   ppbase_pipeline --module libdirty_marker.so
 * It marks the runner's first stream, 0x101. */
#include "dirty_marker.h"
#include "ppbase_harness/runner_entry.h"

#define DIRTY_MARKER_RUNNER_STREAM 0x101u

nyx_module *ppbase_module_create(const char *name)
{
    dirty_marker *marker = dirty_marker_create(name, DIRTY_MARKER_RUNNER_STREAM);
    return marker != NULL ? dirty_marker_module(marker) : NULL;
}

/* The marker is the module's own state (base_module_set_parent). The runner
 * has released the streams and parted the peers; a port refused all the same
 * keeps the module, with the library's line, which the runner shows. */
void ppbase_module_destroy(nyx_module *module)
{
    (void)dirty_marker_destroy((dirty_marker *)module->module_private->parent);
}
