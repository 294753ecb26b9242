/* --describe: what a module is made of, as a module author checks it before
 * a run (like gst-inspect): its ports, which of the base's operations it put
 * its own in place of, in the module record and in each port record, and
 * what each port holds. The base's operations are read from a base module
 * the runner makes for the purpose. Before the modules, the pipeline's
 * elements by name and how they are joined.
 * Thread-bound. */
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base_module.h"
#include "module_node.h"
#include "topology.h"

namespace ppdemo {

/* Prints module, made from source (a library path, or the base module's
 * maker), to out. */
void describe_module(std::FILE *out, nyx_module *module, const std::string &source);

/* Prints the assembled pipeline to out: each element by name with the ports
 * it is joined at and the streams each join carries, the rings, then every
 * module as describe_module does. */
void describe_pipeline(std::FILE *out, const Topology &topology,
                       const std::vector<std::unique_ptr<ModuleNode>> &modules);

} // namespace ppdemo
