/* The floors: the least code that does each job by hand, with the same lean
 * peers. Forwarding is indirect calls to K peers from a fixed array. A divert
 * is one malloc and free of a record, a lock/unlock pair to list it and one
 * to settle it, and a pending counter; an acknowledgement given later is one
 * lock/unlock pair to count it down and, for the last, one call upstream.
 * floor_host_send is the host's own share of forwarding: K calls of
 * nyx_port_send_event_to_peer to lean peers, with no module in between. */
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_module.h"
#include "benchmarks.h"
#include "counted_region.h"
#include "events.h"
#include "nyx_host_actions.h"
#include "run_length.h"

namespace orvid_bench {
namespace {

/* K peers that are joined to nothing, and one upstream. */
class FloorPeers {
public:
    explicit FloorPeers(int k) : k_(k)
    {
        for (int i = 0; i < k_; i++)
            peers_[i] = make_lean_peer("floor_peer", NYX_PORT_SINK);
        upstream_ = make_lean_peer("floor_upstream", NYX_PORT_SRC);
    }
    ~FloorPeers()
    {
        for (int i = 0; i < k_; i++)
            nyx_port_destroy(peers_[i]);
        nyx_port_destroy(upstream_);
    }
    FloorPeers(const FloorPeers &) = delete;
    FloorPeers &operator=(const FloorPeers &) = delete;

    int size() const { return k_; }
    nyx_port *at(int i) const { return peers_[i]; }
    nyx_port *upstream() const { return upstream_; }

private:
    int k_;
    nyx_port *peers_[BASE_MODULE_PORTS_PER_DIRECTION] = {};
    nyx_port *upstream_ = nullptr;
};

/* K host ports, each joined to a lean peer. */
class HostSenders {
public:
    explicit HostSenders(int k) : k_(k)
    {
        for (int i = 0; i < k_; i++) {
            senders_[i] = make_lean_peer("floor_sender", NYX_PORT_SRC);
            peers_[i] = make_lean_peer("floor_peer", NYX_PORT_SINK);
            nyx_host_join_ports(senders_[i], peers_[i]);
        }
    }
    ~HostSenders()
    {
        for (int i = 0; i < k_; i++) {
            nyx_host_part_ports(senders_[i], peers_[i]);
            nyx_port_destroy(senders_[i]);
            nyx_port_destroy(peers_[i]);
        }
    }
    HostSenders(const HostSenders &) = delete;
    HostSenders &operator=(const HostSenders &) = delete;

    int size() const { return k_; }
    nyx_port *at(int i) const { return senders_[i]; }

private:
    int k_;
    nyx_port *senders_[BASE_MODULE_PORTS_PER_DIRECTION] = {};
    nyx_port *peers_[BASE_MODULE_PORTS_PER_DIRECTION] = {};
};

struct FloorRecord {
    int32_t frame_id;
    int32_t buf_idx;
    uint32_t identity;
    int32_t owed;
    FloorRecord *next;
};

/* A sink port's pending records, done by hand. */
class FloorSink {
public:
    void list(FloorRecord *record)
    {
        pthread_mutex_lock(&lock_);
        record->next = pending_;
        pending_ = record;
        pending_count_++;
        pthread_mutex_unlock(&lock_);
    }

    /* Takes acked answers off the record; true (record unlisted) when none is owed. */
    bool settle(FloorRecord *record, int32_t acked)
    {
        pthread_mutex_lock(&lock_);
        const bool done = count_down_locked(record, acked);
        pthread_mutex_unlock(&lock_);
        return done;
    }

    /* Counts one answer off the record for (frame_id, buf_idx); the record when
     * that was the last answer owed (unlisted), else NULL. */
    FloorRecord *count_ack(int32_t frame_id, int32_t buf_idx)
    {
        pthread_mutex_lock(&lock_);
        FloorRecord *record = pending_;
        while (record != nullptr && (record->frame_id != frame_id || record->buf_idx != buf_idx))
            record = record->next;
        const bool done = record != nullptr && count_down_locked(record, 1);
        pthread_mutex_unlock(&lock_);
        return done ? record : nullptr;
    }

private:
    bool count_down_locked(FloorRecord *record, int32_t answers)
    {
        record->owed -= answers;
        if (record->owed != 0)
            return false;
        FloorRecord **link = &pending_;
        while (*link != record)
            link = &(*link)->next;
        *link = record->next;
        pending_count_--;
        return true;
    }

    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    FloorRecord *pending_ = nullptr;
    int32_t pending_count_ = 0;
};

FloorRecord *new_record(const nyx_buf_divert &divert, int k)
{
    auto *record = static_cast<FloorRecord *>(std::malloc(sizeof(FloorRecord)));
    if (record != nullptr)
        *record = {divert.frame_id, divert.buf_idx, kStream, k, nullptr};
    return record;
}

void floor_forward(benchmark::State &state, int k)
{
    const FloorPeers peers(k);
    nyx_event event = ordinary_event(kStream, NYX_EVENT_DOWNSTREAM);
    CountedRegion counted;
    for (auto _ : state) {
        nyx_boolean sent = NYX_TRUE;
        for (int i = 0; i < peers.size(); i++)
            sent &= peers.at(i)->event_func(peers.at(i), &event);
        if (!sent) {
            state.SkipWithError("a peer refused");
            break;
        }
    }
    counted.finish(state);
}

void floor_host_send(benchmark::State &state, int k)
{
    const HostSenders senders(k);
    nyx_event event = ordinary_event(kStream, NYX_EVENT_DOWNSTREAM);
    CountedRegion counted;
    for (auto _ : state) {
        nyx_boolean sent = NYX_TRUE;
        for (int i = 0; i < senders.size(); i++)
            sent &= nyx_port_send_event_to_peer(senders.at(i), &event);
        if (!sent) {
            state.SkipWithError("a send failed");
            break;
        }
    }
    counted.finish(state);
}

void floor_divert_in_place(benchmark::State &state, int k)
{
    const FloorPeers peers(k);
    FloorSink sink;
    peer_board().reply = DivertReply::in_place;
    nyx_buf_divert divert{};
    nyx_event event = divert_event(kStream, &divert);
    CountedRegion counted;
    for (auto _ : state) {
        divert.frame_id++;
        FloorRecord *record = new_record(divert, k);
        sink.list(record);
        int32_t acked = 0;
        for (int i = 0; i < peers.size(); i++) {
            divert.acked_in_place = 0;
            peers.at(i)->event_func(peers.at(i), &event);
            acked += divert.acked_in_place == 1 ? 1 : 0;
        }
        if (!sink.settle(record, acked)) {
            state.SkipWithError("not acknowledged in place");
            break;
        }
        divert.acked_in_place = 1;
        std::free(record);
    }
    counted.finish(state);
}

void floor_divert_later(benchmark::State &state, int k)
{
    const FloorPeers peers(k);
    FloorSink sink;
    PeerBoard &board = peer_board();
    board.reply = DivertReply::later;
    nyx_buf_divert divert{};
    nyx_event event = divert_event(kStream, &divert);
    CountedRegion counted;
    for (auto _ : state) {
        const uint64_t acks_before = board.acks;
        board.owed_count = 0;
        divert.frame_id++;
        sink.list(new_record(divert, k));
        for (int i = 0; i < peers.size(); i++)
            peers.at(i)->event_func(peers.at(i), &event);
        for (int i = 0; i < board.owed_count; i++) {
            nyx_buf_divert_ack ack{};
            ack.frame_id = board.owed[i].frame_id;
            ack.buf_idx = board.owed[i].buf_idx;
            FloorRecord *done = sink.count_ack(ack.frame_id, ack.buf_idx);
            if (done == nullptr)
                continue;
            nyx_event upstream_ack = ack_event(done->identity, &ack);
            peers.upstream()->event_func(peers.upstream(), &upstream_ack);
            std::free(done);
        }
        if (board.acks != acks_before + 1) {
            state.SkipWithError("no acknowledgement upstream");
            break;
        }
    }
    counted.finish(state);
}

} // namespace

void register_forward_floors()
{
    for (int k : {1, 2, 4}) {
        const std::string suffix = "/K:" + std::to_string(k);
        with_run_length(
            benchmark::RegisterBenchmark(("floor_fwd" + suffix).c_str(), floor_forward, k));
        with_run_length(
            benchmark::RegisterBenchmark(("floor_host_send" + suffix).c_str(), floor_host_send, k));
    }
}

void register_divert_floors()
{
    for (int k : {1, 2, 4, 8}) {
        const std::string suffix = "/K:" + std::to_string(k);
        with_run_length(benchmark::RegisterBenchmark(("floor_divert_in_place" + suffix).c_str(),
                                                     floor_divert_in_place, k));
        with_run_length(benchmark::RegisterBenchmark(("floor_divert_later" + suffix).c_str(),
                                                     floor_divert_later, k));
    }
}

} // namespace orvid_bench
