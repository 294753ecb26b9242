/* The run as a timeline in the trace-event format that the Perfetto UI
 * (ui.perfetto.dev) and chrome://tracing open (--trace-json FILE): one slice
 * per divert call and per answer, on the track of the thread that made it,
 * and one flow per buffer that runs from its divert through each answer to
 * its acknowledgement upstream, or, for a buffer never answered, to an
 * instant named for it at the end of the run. Tracks are listed in thread
 * order: the main thread, then the workers by number. Kept in memory while the run lasts, written
 * at the end; a recorder that is off records nothing and costs one test.
 * Thread-safe. */
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace ppdemo {

/* Where a slice stands in its buffer's flow. */
enum class FlowPoint {
    None,
    Start, /* the divert */
    Step,  /* an answer */
    End,   /* the acknowledgement upstream, or the instant of a buffer never answered */
};

class TraceJson {
public:
    explicit TraceJson(bool enabled) : enabled_(enabled) {}

    bool enabled() const { return enabled_; }
    /* Nanoseconds on the clock the slices use. */
    static int64_t now_ns();

    /* Names the calling thread's track, listed by sort_index (main 0, worker
     * n at n); the first name given sticks. */
    void name_thread(const char *name, int32_t sort_index = 0);
    /* One slice on the calling thread's track, from start_ns to end_ns, with
     * its arguments as JSON members ("\"frame\": 3, ..."), and its place in
     * the flow of buffer flow_id. */
    void slice(const std::string &name, int64_t start_ns, int64_t end_ns, const std::string &args,
               FlowPoint point = FlowPoint::None, uint64_t flow_id = 0);
    /* An instant on the calling thread's track that ends the flow of buffer
     * flow_id. */
    void instant(const std::string &name, const std::string &args, uint64_t flow_id);

    /* Writes the file; 0, or the errno that stopped it. */
    int write(const std::string &path) const;

private:
    struct Slice {
        std::string name;
        int64_t start_ns;
        int64_t end_ns;
        std::string args;
        FlowPoint point;
        uint64_t flow_id;
        int32_t tid;
        bool instant;
    };
    struct Track {
        std::string name;
        int32_t sort_index = 0;
    };
    int32_t thread_id();
    void write_tracks(std::FILE *out) const;

    const bool enabled_;
    mutable std::mutex mutex_;
    std::vector<Slice> slices_;
    std::vector<Track> tracks_; /* by tid - 1 */
};

/* text with its quotes and backslashes escaped, for a JSON string. */
std::string json_text(const std::string &text);

/* A buffer's flow id: unique per (frame id, buffer index) of the run. */
inline uint64_t buffer_flow_id(int32_t frame_id, int32_t buf_idx)
{
    return static_cast<uint64_t>(frame_id) * 4u + static_cast<uint64_t>(buf_idx) + 1u;
}

} // namespace ppdemo
