/* The benchmarks' peer ports: plain host ports whose event function only
 * counts and answers, with no lock, map or std::function on the way, so that
 * the timed loops measure the module and not the peer. A peer's state lives
 * in a board of the calling thread: the module sends on its caller's thread,
 * so each benchmark thread sees exactly its own peers' answers. */
#pragma once

#include <cstdint>

#include "nyx_host.h"

namespace orvid_bench {

enum class DivertReply {
    in_place, /* acked_in_place = 1 during the send */
    later,    /* remember the buffer; the benchmark acknowledges it afterwards */
};

/* A buffer a peer still has to acknowledge, and the module port to send it to. */
struct OwedAck {
    nyx_port *module_port;
    uint32_t identity;
    int32_t frame_id;
    int32_t buf_idx;
};

struct PeerBoard {
    static constexpr int kMaxOwed = 16;

    DivertReply reply = DivertReply::in_place;
    uint64_t events = 0; /* every event received */
    uint64_t acks = 0;   /* divert acknowledgements (39) received */
    OwedAck owed[kMaxOwed] = {};
    int owed_count = 0;
};

/* The calling thread's board. */
PeerBoard &peer_board();

/* A host port that records its peer on link and answers as above. */
nyx_port *make_lean_peer(const char *name, int32_t direction);

} // namespace orvid_bench
