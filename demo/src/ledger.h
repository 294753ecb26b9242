/* The runner's own account of every buffer diverted into one sink port of a
 * module, kept apart from the library: what the peer of each of the
 * module's source ports linked to that sink port (a consumer, or the
 * runner's link to the next module) got and answered, and how the
 * acknowledgement came back out of the sink port. The checks compare the
 * two at the end. One per sink port, since the branches of a diamond bring
 * the same buffer to two sink ports of one module.
 * Thread-safe: consumers, workers and the upstream peer write from any thread;
 * tally() is read once they are done. */
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ppdemo {

/* One buffer a fault was found on, for the report to name, and how many
 * buffers had that fault; count 0 when none did. */
struct FaultyBuffer {
    int64_t count = 0;
    int32_t frame_id = -1;
    int32_t buf_idx = -1;
    int32_t times = 0; /* deliveries or upstream acknowledgements it had */
    size_t exit = 0;   /* for deliveries, the exit it showed at */
};

/* The first refusal of a kind, in divert order: its buffer, what was
 * refused and the library's line that refused it; count 0 when none was. */
struct Refusal {
    int64_t count = 0;
    int32_t frame_id = -1;
    int32_t buf_idx = -1;
    std::string what; /* "consumer 1's acknowledgement id=0x101 at ppbase_src_1" */
    std::string line; /* the library's first [ERR] line on the refusing call, "" if none */
};

/* The library's first "[ERR]" line among lines, the one that refused a call;
 * "" when there is none. */
std::string refusing_line(const std::vector<std::string> &lines);

/* What the ledger found over all buffers. */
struct LedgerTally {
    int64_t buffers = 0;
    int64_t misdelivered = 0;     /* reached a consumer other than once */
    int64_t answers_in_place = 0; /* consumer answers given in place */
    int64_t answers_deferred = 0; /* consumer answers promised for later */
    int64_t acks_sent = 0;        /* acknowledgement events the consumers sent */
    int64_t acks_refused = 0;     /* of those, refused by the module */
    Refusal first_ack_refused;
    Refusal first_divert_refused;
    Refusal first_identity_changed; /* what: the identity the call left */
    int64_t upstream_in_place = 0;  /* buffers the divert call acknowledged in place */
    int64_t upstream_by_event = 0;  /* buffers acknowledged by one event 39 upstream */
    int64_t upstream_not_once = 0;  /* buffers acknowledged upstream zero or several times */
    int64_t wrong_identity = 0;     /* upstream events 39 under another identity */
    int64_t stray_acks = 0;         /* upstream events 39 for no buffer sent */
    int32_t first_stray_frame = -1; /* the first of them, as it arrived */
    int32_t first_stray_buf = -1;
    uint32_t first_wrong_identity_got = 0;      /* what the first such buffer came back under */
    uint32_t first_wrong_identity_diverted = 0; /* and what it was diverted under */
    int64_t dirty = 0;                          /* buffers that came back dirty */
    int64_t dirty_wrong = 0; /* buffers whose merged flag is not the consumers' OR */
    /* The first buffer, in divert order, with each fault. */
    FaultyBuffer first_misdelivered;
    FaultyBuffer first_not_once;
    FaultyBuffer first_wrong_identity;
    FaultyBuffer first_dirty_wrong;
    /* From the divert call to the buffer's first acknowledgement upstream (the
     * call's return when acknowledged in place), over the buffers that came
     * back; 0 when none did. Nearest-rank percentiles. */
    int64_t latency_median_ns = 0;
    int64_t latency_p99_ns = 0;
    int64_t latency_max_ns = 0;
};

/* A buffer that never came back out of the module. */
struct UnansweredBuffer {
    int32_t frame_id;
    int32_t buf_idx;
    uint32_t identity;
};

/* One of the module's source ports with a peer: whether a plain base module
 * links it to the ledger's sink port, so that every buffer coming in there
 * reaches it once, and whether its peer is a consumer (counted in the
 * consumers' figures) or the link to the next module. */
struct LedgerExit {
    bool linked = true;
    bool consumer = true;
};

class Ledger {
public:
    static constexpr size_t kMaxExits = 8;

    /* At most kMaxExits exits. */
    Ledger(int32_t frames, int32_t streams, std::vector<LedgerExit> exits);

    /* Buffers are told apart by (frame_id, buf_idx); buf_idx is the source's
     * stream index, so that the buffers of one frame are distinct. */
    void diverted(int32_t frame_id, int32_t buf_idx, uint32_t identity);
    void delivered(int32_t frame_id, int32_t buf_idx, size_t exit, bool deferred, bool dirty);
    void ack_sent(size_t exit, bool accepted);
    /* An exit's peer reported the buffer dirty after its delivery: the next
     * module's acknowledgement, passed on by the runner's link. */
    void reported_dirty(int32_t frame_id, int32_t buf_idx);
    /* A refusal of the buffer's divert or of one of its acknowledgements, or
     * a divert call that left another identity in the event. */
    void ack_refused(int32_t frame_id, int32_t buf_idx, std::string what, std::string line);
    void divert_refused(int32_t frame_id, int32_t buf_idx, std::string what, std::string line);
    void identity_changed(int32_t frame_id, int32_t buf_idx, std::string what);
    /* The divert call came back with acked_in_place set. */
    void acked_in_place(int32_t frame_id, int32_t buf_idx, bool dirty);
    /* An event 39 reached the upstream peer. */
    void acked_by_event(int32_t frame_id, int32_t buf_idx, uint32_t identity, bool dirty);

    LedgerTally tally() const;
    /* The buffers diverted in that never came back out, in divert order. */
    std::vector<UnansweredBuffer> never_answered() const;

private:
    /* Written without a lock, each field by an atomic operation of its own,
     * so that the diverting thread and the workers never wait for each
     * other here. Relaxed: the divert reaches a worker's acknowledgement
     * through the module's own locks, and tally() reads after the workers
     * have been joined. */
    struct Buffer {
        std::atomic<int64_t> diverted_ns{0};
        std::atomic<int64_t> latency_ns{-1}; /* -1 until it first comes back upstream */
        std::atomic<uint32_t> identity{0};
        std::atomic<uint32_t> identity_got{0}; /* the first wrong one */
        std::array<std::atomic<uint8_t>, kMaxExits> deliveries{};
        std::atomic<uint8_t> upstream_acks{0};
        std::atomic<uint8_t> flags{0}; /* kSent, kReportedDirty, ... below */
    };
    static constexpr uint8_t kSent = 1;
    static constexpr uint8_t kReportedDirty = 2; /* OR of the consumers' reports */
    static constexpr uint8_t kReturnedDirty = 4; /* OR of what came back upstream */
    static constexpr uint8_t kByEvent = 8;
    static constexpr uint8_t kIdentityWrong = 16;

    /* A counter on a cache line of its own: the diverting thread counts
     * answers, the workers acknowledgements. */
    struct alignas(64) Counter {
        std::atomic<int64_t> value{0};
        void add() { value.fetch_add(1, std::memory_order_relaxed); }
        int64_t get() const { return value.load(std::memory_order_relaxed); }
    };

    /* NULL for a key that names no buffer of the run. */
    Buffer *find(int32_t frame_id, int32_t buf_idx);
    static void came_back(Buffer &buffer, int64_t at_ns, bool dirty);
    /* Counts a fault of the buffer at index, keeping the first one found. */
    void note_fault(FaultyBuffer &fault, size_t index, int32_t times, size_t exit = 0) const;
    void tally_latency(LedgerTally &tally) const;
    /* Keeps the refusal when it is the first in divert order. Called with
     * mutex_ held. */
    void note_refusal(Refusal &first, int32_t frame_id, int32_t buf_idx, std::string what,
                      std::string line);

    const int32_t streams_;
    const std::vector<LedgerExit> exits_;
    const size_t buffer_count_;
    const std::unique_ptr<Buffer[]> buffers_;
    Counter answers_in_place_;
    Counter answers_deferred_;
    Counter acks_sent_;
    Counter acks_refused_;
    /* Guards what is written only when something went wrong. */
    mutable std::mutex mutex_;
    int64_t stray_acks_ = 0;
    int32_t first_stray_frame_ = -1;
    int32_t first_stray_buf_ = -1;
    Refusal first_ack_refused_;
    Refusal first_divert_refused_;
    Refusal first_identity_changed_;
};

} // namespace ppdemo
