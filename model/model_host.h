/* The host of the model check: the host's list, port and send functions the
 * library calls, over nodes whose fields are Relacy variables, and the
 * records a scenario builds a module from. One iteration at a time. */
#pragma once

#include "model_layer.h"

#include "base_module.h"
#include "base_port.h"

namespace model {

/* Called for every event the library sends to a port's peer. */
using SendHook = void (*)(nyx_port *port, nyx_event *event);
void set_send_hook(SendHook hook);

/* Host list nodes still allocated. */
int live_nodes();

/* Forgets what an iteration that failed left behind: Relacy stops a failed
 * iteration before its after(). */
void begin_iteration();

/* Frees what the iteration left for after its threads: the nodes' memory
 * (kept until then, so that a freed node is never reused while a stale
 * pointer may still reach it) and the model mutexes of C records. */
void end_iteration();

} // namespace model
