/** @file
 * The entry points of a derived module's shared library that the pipeline
 * runner (ppbase_pipeline --module LIB) looks up: include this header in the
 * file that defines them, so that the compiler checks their types. Plain C;
 * the library needs only the base's headers besides it.
 *
 * What the runner does with them, in order:
 *  1. ppbase_module_create(name) once (name "ppbase"); a NULL module ends the
 *     run with exit code 2;
 *  2. joins a peer to every port of the module (each port's ext_link_func,
 *     once), reserves the run's streams (check_caps_reserve: the first sink
 *     port, then the consumers' source ports) and runs the pipeline;
 *  3. releases every stream it reserved (check_caps_unreserve, the source
 *     ports first) and parts every peer it joined (each port's
 *     ext_unlink_func as often as it was linked, both sides), so that no
 *     port holds a stream or has a peer;
 *  4. then ppbase_module_destroy(module) when the library exports it; else
 *     base_port_destroy on every port, checking each result, and
 *     base_module_deinit only when every port was destroyed.
 * The runner calls both on its main thread. */
#ifndef PPBASE_HARNESS_RUNNER_ENTRY_H
#define PPBASE_HARNESS_RUNNER_ENTRY_H

#include "base_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Makes the module the runner puts in the base module's place. Required.
 * \param name the module's name ("ppbase"); its ports are named as
 *        base_module_init names them
 * \return the module
 * \retval NULL it cannot be made: the run ends with exit code 2 */
nyx_module *ppbase_module_create(const char *name);

/** Destroys a module ppbase_module_create made, once the runner has
 * released its streams and parted its peers (step 3 above): base_port_destroy
 * on every port, each result checked, base_module_deinit only when every
 * destroy succeeded, then the module's own state. Optional: export it when
 * the module frees state of its own.
 * \param module what ppbase_module_create made */
void ppbase_module_destroy(nyx_module *module);

#ifdef __cplusplus
}
#endif

#endif /* PPBASE_HARNESS_RUNNER_ENTRY_H */
