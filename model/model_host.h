/* The host of the model check: the host's list, port and send functions the
 * library calls, over nodes whose fields are Relacy variables and that move
 * on every change, and the records a scenario builds a module from. One iteration at a time. */
#pragma once

#include "model_layer.h"

#include "base_module.h"
#include "base_port.h"

namespace model {

/* Called for every event the library sends out of a port that has a peer
 * (the host reads it as the send begins), with that peer; its answer is the
 * host's. A send out of a port without one answers FALSE and reaches no
 * one. */
using SendHook = nyx_boolean (*)(nyx_port *port, nyx_port *peer, nyx_event *event);
void set_send_hook(SendHook hook);

/* The next append of data, to whichever list, fails, as the host's append
 * does when it cannot make a node. */
void fail_next_append_of(const void *data);

/* Sends the library asked the host to make out of port in this iteration,
 * whether or not the host found a peer to deliver to. */
int sends_asked(const nyx_port *port);

/* Log lines the library wrote in this iteration with the line number
 * `line`. The lines are printed to stderr only when ORVID_MODEL_LOG is set
 * in the environment. */
int logged(int line);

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
