/* TraceJson: slices kept in order of their end, written as "X" events with
 * their flow points ("s", "t", "f") at each slice's start; see trace_json.h. */
#include "trace_json.h"

#include <algorithm>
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
    if (t_tid == 0) {
        tracks_.emplace_back();
        t_tid = static_cast<int32_t>(tracks_.size());
    }
    return t_tid;
}

void TraceJson::name_thread(const char *name, int32_t sort_index)
{
    if (!enabled_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    Track &track = tracks_[static_cast<size_t>(thread_id() - 1)];
    if (track.name.empty())
        track = {name, sort_index};
}

void TraceJson::slice(const std::string &name, int64_t start_ns, int64_t end_ns,
                      const std::string &args, FlowPoint point, uint64_t flow_id)
{
    if (!enabled_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    slices_.push_back({name, start_ns, end_ns, args, point, flow_id, thread_id(), false});
}

void TraceJson::instant(const std::string &name, const std::string &args, uint64_t flow_id)
{
    if (!enabled_)
        return;
    const int64_t at = now_ns();
    std::lock_guard<std::mutex> lock(mutex_);
    slices_.push_back({name, at, at, args, FlowPoint::End, flow_id, thread_id(), true});
}

/* Thread names, and the order a viewer lists the tracks in: thread ids are
 * handed out as threads first record, which is no order at all. */
void TraceJson::write_tracks(std::FILE *out) const
{
    std::vector<size_t> order(tracks_.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return tracks_[a].sort_index < tracks_[b].sort_index;
    });
    for (size_t i : order) {
        std::fprintf(out,
                     ",\n{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": %zu, "
                     "\"args\": {\"name\": \"%s\"}}",
                     i + 1, json_text(tracks_[i].name).c_str());
        std::fprintf(out,
                     ",\n{\"name\": \"thread_sort_index\", \"ph\": \"M\", \"pid\": 1, "
                     "\"tid\": %zu, \"args\": {\"sort_index\": %d}}",
                     i + 1, tracks_[i].sort_index);
    }
}

int TraceJson::write(const std::string &path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t first = slices_.empty() ? 0 : slices_.front().start_ns;
    for (const Slice &s : slices_)
        first = s.start_ns < first ? s.start_ns : first;
    return write_file(path, [&](std::FILE *out) {
        std::fprintf(out, "{\"displayTimeUnit\": \"ns\", \"traceEvents\": [\n");
        std::fprintf(out, "{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 1, "
                          "\"args\": {\"name\": \"ppbase_pipeline\"}}");
        write_tracks(out);
        for (const Slice &s : slices_) {
            std::fprintf(out, ",\n{\"name\": \"%s\", \"cat\": \"ppbase\", \"ph\": \"%s\", ",
                         json_text(s.name).c_str(), s.instant ? "i" : "X");
            put_time(out, "ts", s.start_ns - first);
            if (s.instant) {
                std::fprintf(out, ", \"s\": \"t\"");
            } else {
                std::fprintf(out, ", ");
                put_time(out, "dur", s.end_ns > s.start_ns ? s.end_ns - s.start_ns : 0);
            }
            std::fprintf(out, ", \"pid\": 1, \"tid\": %d, \"args\": {%s}}", s.tid, s.args.c_str());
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
