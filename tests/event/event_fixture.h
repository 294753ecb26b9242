/* What the event tests share: divert and acknowledgement events with their
 * payloads, readable texts of what a peer received and of the pending-ack
 * records a sink port lists, and a module from base_module_init with an
 * upstream peer on its first sink port and downstream peers on its first four
 * source ports. */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "base_port.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/events.h"
#include "ppbase_harness/host_lists.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "ppbase_harness/peer_port.h"
#include "support/named_case.h"

namespace event_test {

using ::CaseName;
using ::NamedCase;

using lines = std::vector<std::string>;
using texts = std::vector<std::string>;

constexpr uint32_t kA = 0x10001;
constexpr uint32_t kB = 0x10002;
constexpr uint32_t kC = 0x20003;
constexpr uint32_t kUnheld = 0x99; /* an identity no slot holds */

/* Module event 38 travelling downstream, answer words preset by the test. */
struct DivertEvent {
    DivertEvent(uint32_t identity, int32_t frame_id, int32_t buf_idx, uint32_t acked = 0,
                uint32_t dirty = 0)
    {
        payload = ppbase_harness::divert_payload({frame_id, buf_idx});
        payload.acked_in_place = acked;
        payload.buf_dirty = dirty;
        event = ppbase_harness::divert_event(identity, &payload);
    }
    DivertEvent(const DivertEvent &) = delete;
    DivertEvent &operator=(const DivertEvent &) = delete;

    nyx_buf_divert payload{};
    nyx_event event{};
};

/* Module event 39 travelling upstream. */
struct AckEvent {
    AckEvent(uint32_t identity, int32_t frame_id, int32_t buf_idx, bool dirty = false)
    {
        payload = ppbase_harness::ack_payload({frame_id, buf_idx}, dirty);
        event = ppbase_harness::ack_event(identity, &payload);
    }
    AckEvent(const AckEvent &) = delete;
    AckEvent &operator=(const AckEvent &) = delete;

    nyx_buf_divert_ack payload{};
    nyx_event event{};
};

inline std::string event_text(int32_t type, uint32_t identity, int32_t direction,
                              int32_t module_event)
{
    char text[96];
    std::snprintf(text, sizeof(text), "type=%d id=%x dir=%d ev=%d", type, identity, direction,
                  module_event);
    return text;
}

inline std::string with_payload(const std::string &event, int32_t frame_id, int32_t buf_idx,
                                uint32_t dirty)
{
    return event + " frame=" + std::to_string(frame_id) + " buf=" + std::to_string(buf_idx) +
           " dirty=" + std::to_string(dirty);
}

/* A divert as a downstream peer receives it (the payload's dirty word is
 * not kept for diverts, so it always reads 0). */
inline std::string divert_text(uint32_t identity, int32_t frame_id, int32_t buf_idx)
{
    return with_payload(event_text(NYX_EVENT_TYPE_MODULE, identity, NYX_EVENT_DOWNSTREAM,
                                   NYX_MODULE_EVENT_BUF_DIVERT),
                        frame_id, buf_idx, 0);
}

inline std::string ack_text(uint32_t identity, int32_t frame_id, int32_t buf_idx, uint32_t dirty)
{
    return with_payload(event_text(NYX_EVENT_TYPE_MODULE, identity, NYX_EVENT_UPSTREAM,
                                   NYX_MODULE_EVENT_BUF_DIVERT_ACK),
                        frame_id, buf_idx, dirty);
}

inline texts received_texts(const ppbase_harness::PeerPort &peer)
{
    texts seen;
    for (const ppbase_harness::ReceivedEvent &e : peer.received()) {
        const std::string event = event_text(e.type, e.identity, e.direction, e.module_event_type);
        seen.push_back(e.has_payload
                           ? with_payload(event, e.key.frame_id, e.key.buf_idx, e.buf_dirty)
                           : event);
    }
    return seen;
}

inline std::string record_text(int32_t frame_id, int32_t buf_idx, uint32_t identity,
                               int32_t ack_count, int dirty)
{
    char text[96];
    std::snprintf(text, sizeof(text), "frame=%d buf=%d id=%x owed=%d dirty=%d", frame_id, buf_idx,
                  identity, ack_count, dirty);
    return text;
}

/* The sink port's pending-ack records, in list order, read under its lock. */
inline texts pending_records(nyx_port *sink)
{
    texts records;
    base_port_private *priv = sink->port_private;
    pthread_mutex_lock(&priv->pending_lock);
    for (const base_pending_ack *r :
         ppbase_harness::host_list_elements<base_pending_ack>(priv->pending_acks))
        records.push_back(
            record_text(r->frame_id, r->buf_idx, r->identity, r->ack_count, r->buf_dirty));
    pthread_mutex_unlock(&priv->pending_lock);
    return records;
}

/* Reserves identity on a sink port, then on each source port, which links
 * every one of them to that sink port. */
inline void open_stream(ppbase_harness::ModuleHarness &h, size_t sink,
                        const std::vector<size_t> &sources, uint32_t identity)
{
    ASSERT_TRUE(h.reserve(h.sink_port(sink), identity));
    for (size_t source : sources)
        ASSERT_TRUE(h.reserve(h.src_port(source), identity)) << "source " << source;
}

/* The module M with its peers; the log capture starts after base_module_init,
 * so its line is not among a test's lines. */
class ModuleFixture : public ::testing::Test {
protected:
    ppbase_harness::ModuleHarness h{"M"};
    nyx_port *sink0 = h.sink_port(0);
    nyx_port *src0 = h.src_port(0);
    nyx_port *src1 = h.src_port(1);
    ppbase_harness::PeerPort &up = h.upstream(0);
    ppbase_harness::PeerPort &down0 = h.downstream(0);
    ppbase_harness::PeerPort &down1 = h.downstream(1);
    ppbase_harness::PeerPort &down2 = h.downstream(2);
    ppbase_harness::PeerPort &down3 = h.downstream(3);
    ppbase_harness::LogCapture log;
};

} // namespace event_test
