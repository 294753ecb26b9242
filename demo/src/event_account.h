/* The runner's account of the ordinary events (neither a divert nor its
 * acknowledgement) that cross the pipeline: how many reached the consumers
 * and the source, how many arrived where none should, and the first send
 * the library refused, with its line.
 * Thread-safe: events arrive on any thread. */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace ppdemo {

/* The first ordinary event the library refused, and its line. */
struct EventRefusal {
    int64_t round = -1; /* the round of events it was sent in; -1 for none */
    uint32_t identity = 0;
    const char *direction = "";
    std::string where; /* the port that refused it */
    std::string line;
};

class EventAccount {
public:
    /* The round the events sent from now on belong to. */
    void start_round(int64_t round) { round_.store(round, std::memory_order_relaxed); }

    void down_received() { down_received_.fetch_add(1, std::memory_order_relaxed); }
    void up_received() { up_received_.fetch_add(1, std::memory_order_relaxed); }
    void unexpected() { unexpected_.fetch_add(1, std::memory_order_relaxed); }
    void refused(uint32_t identity, bool downstream, const std::string &where,
                 const std::string &line)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (refused_++ == 0)
            first_refused_ = {round_.load(std::memory_order_relaxed), identity,
                              downstream ? "downstream" : "upstream", where, line};
    }

    int64_t down_received_count() const { return down_received_.load(); }
    int64_t up_received_count() const { return up_received_.load(); }
    int64_t unexpected_count() const { return unexpected_.load(); }
    int64_t refused_count() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return refused_;
    }
    EventRefusal first_refused() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return first_refused_;
    }

private:
    std::atomic<int64_t> round_{-1};
    std::atomic<int64_t> down_received_{0};
    std::atomic<int64_t> up_received_{0};
    std::atomic<int64_t> unexpected_{0};
    mutable std::mutex mutex_;
    int64_t refused_ = 0;
    EventRefusal first_refused_;
};

} // namespace ppdemo
