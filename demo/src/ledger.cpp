/* Ledger: one record per buffer, indexed by frame and stream; see ledger.h. */
#include "ledger.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "ppbase_harness/log_capture.h"

namespace ppdemo {
namespace {

/* Read outside the ledger's lock, so that waiting for it does not count. */
int64_t now_ns()
{
    // The steady clock does not jump when the system time is set, so the difference of two
    // readings is a true duration.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* The nearest-rank percentile p (0..100] of sorted values. */
int64_t percentile(const std::vector<int64_t> &sorted, int p)
{
    // Adding 99 rounds the division up: 5 values at p = 50 give 349 / 100 = rank 3, index 2, the
    // middle one. sorted must not be empty, which tally_latency ensures.
    const size_t rank = (sorted.size() * static_cast<size_t>(p) + 99) / 100;
    return sorted[rank > 0 ? rank - 1 : 0];
}

} // namespace

// Returns the first line the harness classes as an error, or an empty string when there is none.
std::string refusing_line(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        if (ppbase_harness::is_error_line(line))
            return line;
    }
    return {};
}

Ledger::Ledger(int32_t frames, int32_t streams, std::vector<LedgerExit> exits)
    : streams_(streams), exits_(std::move(exits)),
      buffer_count_(static_cast<size_t>(frames) * static_cast<size_t>(streams)),
      buffers_(new Buffer[buffer_count_])
{
}

Ledger::Buffer *Ledger::find(int32_t frame_id, int32_t buf_idx)
{
    // Negative values must go before the casts turn them into huge indexes. A buf_idx past the
    // streams would land in the next frame: with 4 streams, frame 0 buffer 4 is index 4, which is
    // frame 1 buffer 0. A frame that is too high is caught by the count below.
    if (frame_id < 0 || buf_idx < 0 || buf_idx >= streams_)
        return nullptr;
    const size_t index = static_cast<size_t>(frame_id) * static_cast<size_t>(streams_) +
                         static_cast<size_t>(buf_idx);
    return index < buffer_count_ ? &buffers_[index] : nullptr;
}

// Must run before the buffer is sent: came_back subtracts the time stored here, acked_by_event
// treats a buffer without kSent as a stray, and tally skips it.
void Ledger::diverted(int32_t frame_id, int32_t buf_idx, uint32_t identity)
{
    if (Buffer *buffer = find(frame_id, buf_idx)) {
        buffer->diverted_ns.store(now_ns(), std::memory_order_relaxed);
        buffer->identity.store(identity, std::memory_order_relaxed);
        buffer->flags.fetch_or(kSent, std::memory_order_relaxed);
    }
}

void Ledger::delivered(int32_t frame_id, int32_t buf_idx, size_t exit, bool deferred, bool dirty)
{
    if (exits_[exit].consumer)
        (deferred ? answers_deferred_ : answers_in_place_).add();
    if (Buffer *buffer = find(frame_id, buf_idx)) {
        buffer->deliveries[exit].fetch_add(1, std::memory_order_relaxed);
        if (dirty)
            buffer->flags.fetch_or(kReportedDirty, std::memory_order_relaxed);
    }
}

void Ledger::reported_dirty(int32_t frame_id, int32_t buf_idx)
{
    if (Buffer *buffer = find(frame_id, buf_idx))
        buffer->flags.fetch_or(kReportedDirty, std::memory_order_relaxed);
}

void Ledger::ack_sent(size_t exit, bool accepted)
{
    if (!exits_[exit].consumer)
        return;
    acks_sent_.add();
    if (!accepted)
        acks_refused_.add();
}

// Keeps the refusal lowest in frame and stream order, not the earliest in time, so the one
// reported does not depend on thread timing. The caller holds mutex_.
void Ledger::note_refusal(Refusal &first, int32_t frame_id, int32_t buf_idx, std::string what,
                          std::string line)
{
    const auto order = [this](int32_t frame, int32_t buf) {
        return static_cast<int64_t>(frame) * streams_ + buf;
    };
    // The count rises on every call, even when the details are kept. With 4 streams, frame 2
    // buffer 1 ranks 9 and is displaced by frame 1 buffer 3, which ranks 7. The first call skips
    // the comparison, as nothing is stored yet.
    if (first.count++ != 0 && order(frame_id, buf_idx) >= order(first.frame_id, first.buf_idx))
        return;
    first.frame_id = frame_id;
    first.buf_idx = buf_idx;
    first.what = std::move(what);
    first.line = std::move(line);
}

void Ledger::ack_refused(int32_t frame_id, int32_t buf_idx, std::string what, std::string line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    note_refusal(first_ack_refused_, frame_id, buf_idx, std::move(what), std::move(line));
}

void Ledger::divert_refused(int32_t frame_id, int32_t buf_idx, std::string what, std::string line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    note_refusal(first_divert_refused_, frame_id, buf_idx, std::move(what), std::move(line));
}

void Ledger::identity_changed(int32_t frame_id, int32_t buf_idx, std::string what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    note_refusal(first_identity_changed_, frame_id, buf_idx, std::move(what), {});
}

void Ledger::came_back(Buffer &buffer, int64_t at_ns, bool dirty)
{
    // fetch_add returns the old count, so only the first return sets the latency; a repeat is
    // still counted and shows up in tally as not exactly once.
    if (buffer.upstream_acks.fetch_add(1, std::memory_order_relaxed) == 0)
        buffer.latency_ns.store(at_ns - buffer.diverted_ns.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
    if (dirty)
        buffer.flags.fetch_or(kReturnedDirty, std::memory_order_relaxed);
}

void Ledger::acked_in_place(int32_t frame_id, int32_t buf_idx, bool dirty)
{
    if (Buffer *buffer = find(frame_id, buf_idx))
        came_back(*buffer, now_ns(), dirty);
}

void Ledger::acked_by_event(int32_t frame_id, int32_t buf_idx, uint32_t identity, bool dirty)
{
    // Taken before the lookup and any wait for the lock, so neither adds to the latency.
    const int64_t now = now_ns();
    Buffer *buffer = find(frame_id, buf_idx);
    // An acknowledgement for an unknown or never diverted buffer has no record to update. It is
    // counted under the lock, with the first to arrive kept as the example.
    if (buffer == nullptr || (buffer->flags.load(std::memory_order_relaxed) & kSent) == 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stray_acks_++ == 0) {
            first_stray_frame_ = frame_id;
            first_stray_buf_ = buf_idx;
        }
        return;
    }
    came_back(*buffer, now, dirty);
    uint8_t mark = kByEvent;
    if (identity != buffer->identity.load(std::memory_order_relaxed))
        mark |= kIdentityWrong;
    const uint8_t before = buffer->flags.fetch_or(mark, std::memory_order_relaxed);
    // True only when this call set kIdentityWrong for the first time, so a later wrong identity
    // does not overwrite the one kept for the report.
    if ((mark & ~before & kIdentityWrong) != 0)
        buffer->identity_got.store(identity, std::memory_order_relaxed);
}

void Ledger::note_fault(FaultyBuffer &fault, size_t index, int32_t times, size_t exit) const
{
    if (fault.count++ != 0)
        return;
    fault.frame_id = static_cast<int32_t>(index / static_cast<size_t>(streams_));
    fault.buf_idx = static_cast<int32_t>(index % static_cast<size_t>(streams_));
    fault.times = times;
    fault.exit = exit;
}

LedgerTally Ledger::tally() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    LedgerTally tally;
    tally.answers_in_place = answers_in_place_.get();
    tally.answers_deferred = answers_deferred_.get();
    tally.acks_sent = acks_sent_.get();
    tally.acks_refused = acks_refused_.get();
    tally.stray_acks = stray_acks_;
    tally.first_stray_frame = first_stray_frame_;
    tally.first_stray_buf = first_stray_buf_;
    tally.first_ack_refused = first_ack_refused_;
    tally.first_divert_refused = first_divert_refused_;
    tally.first_identity_changed = first_identity_changed_;
    for (size_t i = 0; i < buffer_count_; i++) {
        const Buffer &buffer = buffers_[i];
        const uint8_t flags = buffer.flags.load(std::memory_order_relaxed);
        if ((flags & kSent) == 0)
            continue;
        tally.buffers++;
        const int32_t upstream_acks = buffer.upstream_acks.load(std::memory_order_relaxed);
        /* One fault per buffer, at the first exit it shows. */
        for (size_t e = 0; e < exits_.size(); e++) {
            const int32_t deliveries = buffer.deliveries[e].load(std::memory_order_relaxed);
            if (deliveries != (exits_[e].linked ? 1 : 0)) {
                note_fault(tally.first_misdelivered, i, deliveries, e);
                break;
            }
        }
        if (upstream_acks != 1)
            note_fault(tally.first_not_once, i, upstream_acks);
        else
            ((flags & kByEvent) != 0 ? tally.upstream_by_event : tally.upstream_in_place)++;
        if ((flags & kIdentityWrong) != 0) {
            if (tally.first_wrong_identity.count == 0) {
                tally.first_wrong_identity_got =
                    buffer.identity_got.load(std::memory_order_relaxed);
                tally.first_wrong_identity_diverted =
                    buffer.identity.load(std::memory_order_relaxed);
            }
            note_fault(tally.first_wrong_identity, i, upstream_acks);
        }
        const bool returned_dirty = (flags & kReturnedDirty) != 0;
        if (returned_dirty)
            tally.dirty++;
        if (upstream_acks != 0 && returned_dirty != ((flags & kReportedDirty) != 0))
            note_fault(tally.first_dirty_wrong, i, upstream_acks);
    }
    tally.misdelivered = tally.first_misdelivered.count;
    tally.upstream_not_once = tally.first_not_once.count;
    tally.wrong_identity = tally.first_wrong_identity.count;
    tally.dirty_wrong = tally.first_dirty_wrong.count;
    tally_latency(tally);
    return tally;
}

std::vector<UnansweredBuffer> Ledger::never_answered() const
{
    std::vector<UnansweredBuffer> unanswered;
    for (size_t i = 0; i < buffer_count_; i++) {
        const Buffer &buffer = buffers_[i];
        if ((buffer.flags.load(std::memory_order_relaxed) & kSent) == 0 ||
            buffer.upstream_acks.load(std::memory_order_relaxed) != 0)
            continue;
        unanswered.push_back({static_cast<int32_t>(i / static_cast<size_t>(streams_)),
                              static_cast<int32_t>(i % static_cast<size_t>(streams_)),
                              buffer.identity.load(std::memory_order_relaxed)});
    }
    return unanswered;
}

/* Caller holds mutex_. */
void Ledger::tally_latency(LedgerTally &tally) const
{
    std::vector<int64_t> latencies;
    latencies.reserve(buffer_count_);
    for (size_t i = 0; i < buffer_count_; i++) {
        const int64_t latency = buffers_[i].latency_ns.load(std::memory_order_relaxed);
        // A negative latency marks a buffer that has not come back; 0 is a valid measurement.
        if (latency >= 0)
            latencies.push_back(latency);
    }
    // With nothing measured the latency fields keep their initial values, and percentile is not
    // called on an empty vector.
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    tally.latency_median_ns = percentile(latencies, 50);
    tally.latency_p99_ns = percentile(latencies, 99);
    tally.latency_max_ns = latencies.back();
}

} // namespace ppdemo
