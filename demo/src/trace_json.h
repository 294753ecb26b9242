/* The run as a timeline in the trace-event format that the Perfetto UI
 * (ui.perfetto.dev) and chrome://tracing open (--trace-json FILE): one slice
 * per divert call and per answer, on the track of the thread that made it,
 * and one flow per buffer that runs from its divert through each answer to
 * its acknowledgement upstream. Kept in memory while the run lasts, written
 * at the end; a recorder that is off records nothing and costs one test.
 * Thread-safe. */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ppdemo {

/* Where a slice stands in its buffer's flow. */
enum class FlowPoint {
    None,
    Start, /* the divert */
    Step,  /* an answer */
    End,   /* the acknowledgement upstream */
};

class TraceJson {
public:
    explicit TraceJson(bool enabled) : enabled_(enabled) {}

    bool enabled() const { return enabled_; }
    /* Nanoseconds on the clock the slices use. */
    static int64_t now_ns();

    /* Names the calling thread's track; the first name given sticks. */
    void name_thread(const char *name);
    /* One slice on the calling thread's track, from start_ns to end_ns, with
     * its arguments as JSON members ("\"frame\": 3, ..."), and its place in
     * the flow of buffer flow_id. */
    void slice(const std::string &name, int64_t start_ns, int64_t end_ns, const std::string &args,
               FlowPoint point = FlowPoint::None, uint64_t flow_id = 0);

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
    };
    int32_t thread_id();

    const bool enabled_;
    mutable std::mutex mutex_;
    std::vector<Slice> slices_;
    std::vector<std::string> thread_names_; /* by tid - 1 */
};

/* text with its quotes and backslashes escaped, for a JSON string. */
std::string json_text(const std::string &text);

/* A buffer's flow id: unique per (frame id, buffer index) of the run. */
inline uint64_t buffer_flow_id(int32_t frame_id, int32_t buf_idx)
{
    return static_cast<uint64_t>(frame_id) * 4u + static_cast<uint64_t>(buf_idx) + 1u;
}

} // namespace ppdemo
