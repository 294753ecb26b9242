/* dirty_marker: a derived module that reports every buffer of one stream
 * dirty, whichever way its downstream neighbours answer (in place, later, or
 * later from inside the send), and otherwise behaves as the base module. The
 * derived-module guide (docs/derived-module-guide.md) quotes it.
 * Plain C11 against include/ and host/ only. */
#ifndef DIRTY_MARKER_H
#define DIRTY_MARKER_H

#include <stdint.h>

#include "base_module.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dirty_marker dirty_marker;

/* Makes the module name whose buffers of the stream marked_identity go
 * upstream dirty. NULL when it cannot be made. Thread-safe. */
dirty_marker *dirty_marker_create(const char *name, uint32_t marked_identity);

/* The host's module, to join, reserve and deliver to. */
nyx_module *dirty_marker_module(const dirty_marker *marker);

/* Buffers of the marked stream whose acknowledgement has not gone upstream
 * yet, as the marker keeps them. Thread-safe. */
int dirty_marker_in_flight(dirty_marker *marker);

/* Destroys the ports and the module, then the marker; 0 when done. The host
 * releases every stream and parts every peer first: a port that still holds
 * a stream or has a peer is refused (-1, with the library's line), and the
 * module and the marker then stay until a later call. Thread-bound. */
int dirty_marker_destroy(dirty_marker *marker);

#ifdef __cplusplus
}
#endif

#endif /* DIRTY_MARKER_H */
