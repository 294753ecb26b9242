/** @file
 * The events a host and the neighbouring modules send, built in one place:
 * a diverted buffer (module event 38, downstream), its acknowledgement
 * (module event 39, upstream), and an ordinary event, and the key that names
 * one buffer in both. The payload stays the caller's; the event only points
 * to it. Header-only, for tests, the pipeline runner and the benchmarks
 * alike. Thread-safe: each function only fills in a record. */
#pragma once

#include "base_port.h"

namespace ppbase_harness {

/** One buffer as diverts and acknowledgements name it: its frame and its index
 * in the frame. Among the diverts in flight at one sink port, keys are
 * distinct. */
struct BufferKey {
    int32_t frame_id = 0; /**< the buffer's frame */
    int32_t buf_idx = 0;  /**< the buffer's index in its frame */
};

/** Keys compare equal, unequal and in order by frame, then index.
 * \param a one key
 * \param b the other
 * \return whether a is equal to, unequal to, or before b @{ */
constexpr bool operator==(const BufferKey &a, const BufferKey &b)
{
    return a.frame_id == b.frame_id && a.buf_idx == b.buf_idx;
}
constexpr bool operator!=(const BufferKey &a, const BufferKey &b) { return !(a == b); }
constexpr bool operator<(const BufferKey &a, const BufferKey &b)
{
    return a.frame_id != b.frame_id ? a.frame_id < b.frame_id : a.buf_idx < b.buf_idx;
}
/** @} */

/** The type of an event that is neither a divert nor its acknowledgement. */
constexpr int32_t kOrdinaryEventType = 1;

/** An event of any type and direction, without a payload.
 * \param identity its stream's identity
 * \param direction NYX_EVENT_UPSTREAM or NYX_EVENT_DOWNSTREAM (or any other
 *        value, to test a refusal)
 * \param type its type
 * \param module_event_type its module event type, read where type is
 *        NYX_EVENT_TYPE_MODULE
 * \return the event */
inline nyx_event ordinary_event(uint32_t identity, int32_t direction,
                                int32_t type = kOrdinaryEventType, int32_t module_event_type = 0)
{
    nyx_event event{};
    event.type = type;
    event.identity = identity;
    event.direction = direction;
    event.module_event_type = module_event_type;
    return event;
}

/** A divert (module event 38, downstream) pointing to its payload.
 * \param identity its stream's identity
 * \param payload its payload, the caller's, which must outlive the event
 * \return the event */
inline nyx_event divert_event(uint32_t identity, nyx_buf_divert *payload)
{
    nyx_event event = ordinary_event(identity, NYX_EVENT_DOWNSTREAM, NYX_EVENT_TYPE_MODULE,
                                     NYX_MODULE_EVENT_BUF_DIVERT);
    event.module_event_data = payload;
    return event;
}

/** An acknowledgement (module event 39, upstream) pointing to its payload.
 * \param identity the identity its sender received the divert under
 * \param payload its payload, the caller's, which must outlive the event
 * \return the event */
inline nyx_event ack_event(uint32_t identity, nyx_buf_divert_ack *payload)
{
    nyx_event event = ordinary_event(identity, NYX_EVENT_UPSTREAM, NYX_EVENT_TYPE_MODULE,
                                     NYX_MODULE_EVENT_BUF_DIVERT_ACK);
    event.module_event_data = payload;
    return event;
}

/** A divert's payload for a buffer, its answer words 0 (the harness's
 * push_divert sets them to kUnansweredWord before it pushes).
 * \param key the buffer
 * \return the payload */
inline nyx_buf_divert divert_payload(BufferKey key)
{
    nyx_buf_divert payload{};
    payload.frame_id = key.frame_id;
    payload.buf_idx = key.buf_idx;
    return payload;
}

/** An acknowledgement's payload for a buffer.
 * \param key the buffer
 * \param dirty whether it reports the buffer dirty
 * \return the payload */
inline nyx_buf_divert_ack ack_payload(BufferKey key, bool dirty)
{
    nyx_buf_divert_ack payload{};
    payload.frame_id = key.frame_id;
    payload.buf_idx = key.buf_idx;
    payload.buf_dirty = dirty ? 1u : 0u;
    return payload;
}

} // namespace ppbase_harness
