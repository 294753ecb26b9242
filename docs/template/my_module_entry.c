/* The entry points the pipeline runner looks up, so that it can put
 * my_module in the base module's place and check it:
 *   ppbase_pipeline --module ./libmy_module.so */
#include "my_module.h"
#include "ppbase_harness/runner_entry.h"

nyx_module *ppbase_module_create(const char *name)
{
    my_module *module = my_module_create(name);
    return module != NULL ? my_module_host_module(module) : NULL;
}

/* The runner has released the streams and parted the peers; a port refused
 * all the same keeps the module, with the library's line. */
void ppbase_module_destroy(nyx_module *module)
{
    (void)my_module_destroy((my_module *)module->module_private->parent);
}
