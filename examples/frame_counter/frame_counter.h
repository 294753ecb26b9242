/* frame_counter: a derived module that counts the diverted buffers (frames)
 * arriving at its sink ports, per stream, and otherwise behaves exactly as
 * the base module. It shows the three hooks a derived module has into the
 * base: its own state kept with base_module_set_parent, a sink event function
 * wrapped around the one base_module_init installed, and per-stream state
 * reached through a slot's stream_private word (base_port_get_stream_data).
 * Plain C11 against include/ and host/ only. */
#ifndef FRAME_COUNTER_H
#define FRAME_COUNTER_H

#include <stdint.h>

#include "base_module.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct frame_counter frame_counter;

/* Makes the module name (its ports named as base_module_init names them)
 * whose sink ports count diverts. NULL when it cannot be made. Thread-safe. */
frame_counter *frame_counter_create(const char *name);

/* The host's module, to join, reserve and deliver to. */
nyx_module *frame_counter_module(const frame_counter *counter);

/* Frames diverted so far at any sink port on the stream identity, and on all
 * streams together. Thread-safe. */
uint64_t frame_counter_frames(frame_counter *counter, uint32_t identity);
uint64_t frame_counter_total(frame_counter *counter);

/* Destroys every port's private record, gives the module back to the host and
 * frees the counter; 0 when done. The host releases every stream and parts
 * every peer first: a port that still holds a stream or has a peer is
 * refused (-1, with the library's line), and the module and the counter then
 * stay until a later call. Thread-bound. */
int frame_counter_destroy(frame_counter *counter);

#ifdef __cplusplus
}
#endif

#endif /* FRAME_COUNTER_H */
