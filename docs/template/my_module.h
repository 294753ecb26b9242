/* my_module: the template's derived module, to rename and fill in. It wraps
 * the event function of every sink port that base_module_init installed,
 * counts the diverted buffers that arrive, and hands every event on to the
 * base, so that forwarding, the divert fan-out and the acknowledgements stay
 * the base's. Plain C11 against the installed base's headers. */
#ifndef MY_MODULE_H
#define MY_MODULE_H

#include <stdint.h>

#include "base_module.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct my_module my_module;

/* Makes the module name; NULL when it cannot be made. Thread-safe. */
my_module *my_module_create(const char *name);

/* The host's module, to join, reserve and deliver to. */
nyx_module *my_module_host_module(const my_module *module);

/* Diverts that arrived at the module's sink ports so far. Thread-safe. */
uint64_t my_module_diverts(my_module *module);

/* Destroys every port and the module, then frees my_module; 0 when done.
 * The host releases every stream and parts every peer first; a port still
 * in use is refused (-1, with the library's line) and nothing more is freed,
 * so that a later call can finish. Thread-bound. */
int my_module_destroy(my_module *module);

#ifdef __cplusplus
}
#endif

#endif /* MY_MODULE_H */
