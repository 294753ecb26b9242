/* The two entry points ppbase_pipeline --module looks up in a module's
 * shared library, so that the runner can put a frame counter where its own
 * module stands and check it:
 *   ppbase_pipeline --module libframe_counter.so */
#include "frame_counter.h"
#include "ppbase_harness/runner_entry.h"

/* A frame counter named name; NULL when it cannot be made. */
nyx_module *ppbase_module_create(const char *name)
{
    frame_counter *counter = frame_counter_create(name);
    return counter != NULL ? frame_counter_module(counter) : NULL;
}

/* The counter is the module's own state (base_module_set_parent). The runner
 * has released the streams and parted the peers; a port refused all the same
 * keeps the module, with the library's line, which the runner shows. */
void ppbase_module_destroy(nyx_module *module)
{
    (void)frame_counter_destroy((frame_counter *)module->module_private->parent);
}
