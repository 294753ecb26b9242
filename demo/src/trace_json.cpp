/* TraceJson: slices kept in order of their end, written as "X" events with
 * their flow points ("s", "t", "f") at each slice's start; see trace_json.h. */
#include "trace_json.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "file_writer.h"

namespace ppdemo {
namespace {

/* A trace event's time: microseconds, to the nanosecond. */
void put_time(std::FILE *out, const char *key, int64_t ns)
{
    // Padding the remainder to three digits keeps its place value: 1234567 ns gives 1234.567 and 5
    // ns gives 0.005. ns must not be negative, or the remainder would carry its own minus sign
    // after the point.
    std::fprintf(out, "\"%s\": %" PRId64 ".%03" PRId64, key, ns / 1000, ns % 1000);
}

const char *flow_phase(FlowPoint point)
{
    switch (point) {
    case FlowPoint::Start: return "s";
    case FlowPoint::Step: return "t";
    case FlowPoint::End: return "f";
    case FlowPoint::None: break;
    }
    // Tells write() to add no flow event for the slice.
    return nullptr;
}

// 0 marks a thread that thread_id() has not numbered yet; numbers start at 1.
thread_local int32_t t_tid = 0;

} // namespace

std::string json_text(const std::string &text)
{
    std::string out;
    for (char c : text) {
        // A backslash goes in front of a quote or backslash, so a"b becomes a\"b; newlines are
        // dropped.
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            continue;
        out += c;
    }
    return out;
}

int64_t TraceJson::now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* Called with mutex_ held. */
int32_t TraceJson::thread_id()
{
    // The number is the entry's index plus one. A thread that is never named keeps an empty entry.
    if (t_tid == 0) {
        thread_names_.emplace_back();
        t_tid = static_cast<int32_t>(thread_names_.size());
    }
    return t_tid;
}

void TraceJson::name_thread(const char *name)
{
    if (!enabled_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // thread_id() may grow the vector, but it runs before the element is looked up, so the
    // reference stays valid.
    std::string &named = thread_names_[static_cast<size_t>(thread_id() - 1)];
    // The first name given to a thread stays.
    if (named.empty())
        named = name;
}

void TraceJson::slice(const std::string &name, int64_t start_ns, int64_t end_ns,
                      const std::string &args, FlowPoint point, uint64_t flow_id)
{
    if (!enabled_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    slices_.push_back({name, start_ns, end_ns, args, point, flow_id, thread_id()});
}

int TraceJson::write(const std::string &path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Times are written relative to the earliest start. The front slice need not hold it: an outer
    // slice started at 100 is recorded after an inner one started at 150.
    int64_t first = slices_.empty() ? 0 : slices_.front().start_ns;
    for (const Slice &s : slices_)
        first = s.start_ns < first ? s.start_ns : first;
    return write_file(path, [&](std::FILE *out) {
        std::fprintf(out, "{\"displayTimeUnit\": \"ns\", \"traceEvents\": [\n");
        // Written without a leading comma; each later record brings its own, which keeps the array
        // valid however few follow.
        std::fprintf(out, "{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 1, "
                          "\"args\": {\"name\": \"ppbase_pipeline\"}}");
        for (size_t i = 0; i < thread_names_.size(); i++)
            std::fprintf(out,
                         ",\n{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": %zu, "
                         "\"args\": {\"name\": \"%s\"}}",
                         i + 1, json_text(thread_names_[i]).c_str());
        for (const Slice &s : slices_) {
            std::fprintf(out, ",\n{\"name\": \"%s\", \"cat\": \"ppbase\", \"ph\": \"X\", ",
                         json_text(s.name).c_str());
            put_time(out, "ts", s.start_ns - first);
            std::fprintf(out, ", ");
            put_time(out, "dur", s.end_ns > s.start_ns ? s.end_ns - s.start_ns : 0);
            // args goes out unescaped between the braces, so callers must pass ready JSON members.
            std::fprintf(out, ", \"pid\": 1, \"tid\": %d, \"args\": {%s}}", s.tid, s.args.c_str());
            // The flow point repeats its slice's start and thread, which is how a viewer ties it
            // to that slice.
            if (const char *phase = flow_phase(s.point)) {
                std::fprintf(out,
                             ",\n{\"name\": \"buffer\", \"cat\": \"buffer\", \"ph\": \"%s\", "
                             "\"id\": %" PRIu64 ", ",
                             phase, s.flow_id);
                put_time(out, "ts", s.start_ns - first);
                std::fprintf(out, ", \"pid\": 1, \"tid\": %d%s}", s.tid,
                             s.point == FlowPoint::End ? ", \"bp\": \"e\"" : "");
            }
        }
        std::fprintf(out, "\n]}\n");
    });
}

} // namespace ppdemo
