/* Ledger: one record per buffer, indexed by frame and stream; see ledger.h. */
#include "ledger.h"

#include <algorithm>
#include <chrono>

#include "ppbase_harness/log_capture.h"

namespace ppdemo {
namespace {

/* Read outside the ledger's lock, so that waiting for it does not count. */
int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* The nearest-rank percentile p (0..100] of sorted values. */
int64_t percentile(const std::vector<int64_t> &sorted, int p)
{
    const size_t rank = (sorted.size() * static_cast<size_t>(p) + 99) / 100;
    return sorted[rank > 0 ? rank - 1 : 0];
}

} // namespace

std::string refusing_line(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        if (ppbase_harness::is_error_line(line))
            return line;
    }
    return {};
}

Ledger::Ledger(int32_t frames, int32_t streams, int32_t consumers)
    : streams_(streams), consumers_(consumers),
      buffers_(static_cast<size_t>(frames) * static_cast<size_t>(streams))
{
}

Ledger::Buffer *Ledger::find(int32_t frame_id, int32_t buf_idx)
{
    if (frame_id < 0 || buf_idx < 0 || buf_idx >= streams_)
        return nullptr;
    const size_t index = static_cast<size_t>(frame_id) * static_cast<size_t>(streams_) +
                         static_cast<size_t>(buf_idx);
    return index < buffers_.size() ? &buffers_[index] : nullptr;
}

void Ledger::diverted(int32_t frame_id, int32_t buf_idx, uint32_t identity)
{
    const int64_t now = now_ns();
    std::lock_guard<std::mutex> lock(mutex_);
    if (Buffer *buffer = find(frame_id, buf_idx)) {
        buffer->diverted_ns = now;
        buffer->identity = identity;
        buffer->sent = true;
    }
}

void Ledger::delivered(int32_t frame_id, int32_t buf_idx, bool deferred, bool dirty)
{
    std::lock_guard<std::mutex> lock(mutex_);
    (deferred ? answers_deferred_ : answers_in_place_)++;
    if (Buffer *buffer = find(frame_id, buf_idx)) {
        buffer->deliveries++;
        buffer->reported_dirty = buffer->reported_dirty || dirty;
    }
}

void Ledger::ack_sent(bool accepted)
{
    std::lock_guard<std::mutex> lock(mutex_);
    acks_sent_++;
    if (!accepted)
        acks_refused_++;
}

void Ledger::note_refusal(Refusal &first, int32_t frame_id, int32_t buf_idx, std::string what,
                          std::string line)
{
    const auto order = [this](int32_t frame, int32_t buf) {
        return static_cast<int64_t>(frame) * streams_ + buf;
    };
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
    if (buffer.upstream_acks == 0)
        buffer.latency_ns = at_ns - buffer.diverted_ns;
    buffer.upstream_acks++;
    buffer.returned_dirty = buffer.returned_dirty || dirty;
}

void Ledger::acked_in_place(int32_t frame_id, int32_t buf_idx, bool dirty)
{
    const int64_t now = now_ns();
    std::lock_guard<std::mutex> lock(mutex_);
    if (Buffer *buffer = find(frame_id, buf_idx))
        came_back(*buffer, now, dirty);
}

void Ledger::acked_by_event(int32_t frame_id, int32_t buf_idx, uint32_t identity, bool dirty)
{
    const int64_t now = now_ns();
    std::lock_guard<std::mutex> lock(mutex_);
    Buffer *buffer = find(frame_id, buf_idx);
    if (buffer == nullptr || !buffer->sent) {
        if (stray_acks_++ == 0) {
            first_stray_frame_ = frame_id;
            first_stray_buf_ = buf_idx;
        }
        return;
    }
    came_back(*buffer, now, dirty);
    buffer->by_event = true;
    if (identity != buffer->identity && !buffer->identity_wrong) {
        buffer->identity_wrong = true;
        buffer->identity_got = identity;
    }
}

void Ledger::note_fault(FaultyBuffer &fault, size_t index, int32_t times) const
{
    if (fault.count++ != 0)
        return;
    fault.frame_id = static_cast<int32_t>(index / static_cast<size_t>(streams_));
    fault.buf_idx = static_cast<int32_t>(index % static_cast<size_t>(streams_));
    fault.times = times;
}

LedgerTally Ledger::tally() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    LedgerTally tally;
    tally.answers_in_place = answers_in_place_;
    tally.answers_deferred = answers_deferred_;
    tally.acks_sent = acks_sent_;
    tally.acks_refused = acks_refused_;
    tally.stray_acks = stray_acks_;
    tally.first_stray_frame = first_stray_frame_;
    tally.first_stray_buf = first_stray_buf_;
    tally.first_ack_refused = first_ack_refused_;
    tally.first_divert_refused = first_divert_refused_;
    tally.first_identity_changed = first_identity_changed_;
    for (size_t i = 0; i < buffers_.size(); i++) {
        const Buffer &buffer = buffers_[i];
        if (!buffer.sent)
            continue;
        tally.buffers++;
        if (buffer.deliveries != consumers_)
            note_fault(tally.first_misdelivered, i, buffer.deliveries);
        if (buffer.upstream_acks != 1)
            note_fault(tally.first_not_once, i, buffer.upstream_acks);
        else
            (buffer.by_event ? tally.upstream_by_event : tally.upstream_in_place)++;
        if (buffer.identity_wrong) {
            if (tally.first_wrong_identity.count == 0) {
                tally.first_wrong_identity_got = buffer.identity_got;
                tally.first_wrong_identity_diverted = buffer.identity;
            }
            note_fault(tally.first_wrong_identity, i, buffer.upstream_acks);
        }
        if (buffer.returned_dirty)
            tally.dirty++;
        if (buffer.upstream_acks != 0 && buffer.returned_dirty != buffer.reported_dirty)
            note_fault(tally.first_dirty_wrong, i, buffer.upstream_acks);
    }
    tally.misdelivered = tally.first_misdelivered.count;
    tally.upstream_not_once = tally.first_not_once.count;
    tally.wrong_identity = tally.first_wrong_identity.count;
    tally.dirty_wrong = tally.first_dirty_wrong.count;
    tally_latency(tally);
    return tally;
}

/* Caller holds mutex_. */
void Ledger::tally_latency(LedgerTally &tally) const
{
    std::vector<int64_t> latencies;
    latencies.reserve(buffers_.size());
    for (const Buffer &buffer : buffers_) {
        if (buffer.latency_ns >= 0)
            latencies.push_back(buffer.latency_ns);
    }
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    tally.latency_median_ns = percentile(latencies, 50);
    tally.latency_p99_ns = percentile(latencies, 99);
    tally.latency_max_ns = latencies.back();
}

} // namespace ppdemo
