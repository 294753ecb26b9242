/* The pending-ack records of a sink port, told apart by (frame id, buffer
 * index). The functions below list_pending_ack are called with the port's
 * pending_lock held. */
#pragma once

#include "base_port.h"
#include "common/port_internal.h"

struct base_pending_ack_key {
    int32_t frame_id;
    int32_t buf_idx;
};

/* Matcher for nyx_list_find_custom: the record has the key user_data points to. */
int32_t base_port_match_pending_ack(void *data, void *user_data);

namespace orvid {

enum class Listing {
    listed,
    no_streams, /* the port holds no stream any more: no drain would drop it */
    no_node,    /* the host could not make the list node */
};

/* Lists a new record at a sink port and gives the port's drain generation at
 * that moment. Anything but listed leaves the list and its count as they
 * were. Takes pending_lock. */
Listing list_pending_ack(base_port_private *priv, base_pending_ack *record, uint32_t *generation)
    EXCLUDES(internal_of(priv)->pending_lock);

/* The first record with the key, or NULL. */
base_pending_ack *find_pending_ack(base_port_private *priv, base_pending_ack_key key)
    REQUIRES(internal_of(priv)->pending_lock);

/* Takes the record off the port's list; the caller frees it. */
void unlist_pending_ack(base_port_private *priv, base_pending_ack *record)
    REQUIRES(internal_of(priv)->pending_lock);

} // namespace orvid
