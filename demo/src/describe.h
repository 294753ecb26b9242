/* --describe: what a module is made of, as a module author checks it before
 * a run (like gst-inspect): its ports, which of the base's operations it put
 * its own in place of, in the module record and in each port record, and
 * what each port holds. The base's operations are read from a base module
 * the runner makes for the purpose.
 * Thread-bound. */
#pragma once

#include <cstdio>
#include <string>

#include "base_module.h"

namespace ppdemo {

/* Prints module, made from source (a library path, or the base module's
 * maker), to out. */
void describe_module(std::FILE *out, nyx_module *module, const std::string &source);

} // namespace ppdemo
