/* The C face of the module harness: a ModuleHarness behind an opaque
 * record, its peers reached by port index, and the check of the library's
 * lines done at the destroy, where a C test reads its result; see
 * ppbase_harness/c_harness.h. */
#include "ppbase_harness/c_harness.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"

using ppbase_harness::BufferKey;
using ppbase_harness::DivertAnswer;
using ppbase_harness::PeerPort;
using ppbase_harness::ReceivedEvent;

// Members are destroyed in reverse order, so a module harness that still holds its module tears it
// down while the capture is running. The capture state behind log is shared by the whole program:
// making a second record clears the lines kept for the first, and deleting either stops capturing
// for both.
struct ppbase_test_harness {
    /* The capture first, so that it still takes the lines of the tear-down. */
    ppbase_harness::LogCapture log;
    std::unique_ptr<ppbase_harness::ModuleHarness> module;
    // Patterns such as "base_port_destroy:805", compared with the captured lines only at the
    // destroy.
    std::vector<std::string> expected;
    // Mutable because the const log readers refill it. Each refill replaces the strings, so
    // pointers handed out earlier become invalid.
    mutable std::vector<std::string> lines; /* what log_line hands out */
};

namespace {

// A value outside the three listed ones is answered in place too, since the final return lies
// outside the switch.
DivertAnswer answer_of(ppbase_harness_answer answer)
{
    switch (answer) {
    case PPBASE_HARNESS_LATER: return DivertAnswer::Later;
    case PPBASE_HARNESS_LEAVE_ALONE: return DivertAnswer::LeaveAlone;
    case PPBASE_HARNESS_IN_PLACE: break;
    }
    return DivertAnswer::InPlace;
}

static_assert(PPBASE_HARNESS_UNANSWERED_WORD == ppbase_harness::kUnansweredWord,
              "one mark for both faces");

ppbase_harness_upstream_answer upstream_of(ppbase_harness::UpstreamAnswer answer)
{
    switch (answer) {
    case ppbase_harness::UpstreamAnswer::InPlace: return PPBASE_HARNESS_ACKED_IN_PLACE;
    case ppbase_harness::UpstreamAnswer::Later: return PPBASE_HARNESS_ANSWER_LATER;
    case ppbase_harness::UpstreamAnswer::Never: break;
    }
    return PPBASE_HARNESS_NEVER_ANSWERED;
}

/* The peer of a port, or NULL past the last one. */
PeerPort *peer_of(const ppbase_test_harness *harness, bool upstream, size_t index)
{
    if (harness == nullptr || !harness->module)
        return nullptr;
    // The module harness throws for an index without a peer, and for every index once hand_back
    // has dropped the peers. Catching that here keeps the exception from crossing into a C caller.
    try {
        return upstream ? &harness->module->upstream(index) : &harness->module->downstream(index);
    } catch (const std::out_of_range &) {
        return nullptr;
    }
}

// Returns how many events the peer received, not how many were copied: with five received and max
// 2, two are written and 5 is returned. With max 0 events is never touched, so NULL will do for
// counting.
size_t copy_events(const PeerPort *peer, ppbase_harness_event *events, size_t max)
{
    if (peer == nullptr)
        return 0;
    // A copy made once, so the entries and the returned count agree even if events arrive
    // meanwhile.
    const std::vector<ReceivedEvent> received = peer->received();
    for (size_t i = 0; i < received.size() && i < max; i++) {
        const ReceivedEvent &e = received[i];
        events[i] = {e.type,         e.identity,    e.direction, e.module_event_type,
                     e.key.frame_id, e.key.buf_idx, e.buf_dirty};
    }
    return received.size();
}

// The trailing comma ends the number: "base_port_destroy:80" does not match a line starting "[ERR]
// base_port_destroy:805,".
bool matches(const std::string &line, const std::string &pattern)
{
    const std::string prefix = "[ERR] " + pattern + ",";
    return line.compare(0, prefix.size(), prefix) == 0;
}

/* The failures of the lines: each one printed, their count returned. */
int check_lines(const std::vector<ppbase_harness::LoggedLine> &logged,
                const std::vector<std::string> &expected)
{
    int failures = 0;
    std::vector<bool> seen(expected.size(), false);
    for (const ppbase_harness::LoggedLine &line : logged) {
        bool declared = false;
        // No break after a match: the same pattern declared twice is marked seen in both places by
        // one line. In turn, one pattern covers any number of matching lines.
        for (size_t i = 0; i < expected.size(); i++) {
            if (matches(line.text, expected[i]))
                declared = seen[i] = true;
        }
        // Lines of other tags or priorities were captured with a "priority/tag: " prefix, so they
        // do not count as errors here.
        if (declared || !ppbase_harness::is_error_line(line.text))
            continue;
        failures++;
        std::fprintf(stderr, "ppbase_harness: FAIL: a line the test did not expect: %s\n",
                     line.text.c_str());
        if (!line.context.empty())
            std::fprintf(stderr, "  while the harness delivered %s\n", line.context.c_str());
    }
    // Runs after every line has been compared, as a pattern may be met by the last one. One
    // undeclared error and one unmet pattern give 2 failures.
    for (size_t i = 0; i < expected.size(); i++) {
        if (!seen[i]) {
            failures++;
            std::fprintf(stderr, "ppbase_harness: FAIL: the expected line %s never came\n",
                         expected[i].c_str());
        }
    }
    return failures;
}

} // namespace

extern "C" {

ppbase_test_harness *ppbase_harness_create(nyx_module *module)
{
    if (module == nullptr)
        return nullptr;
    // Constructing the record starts the capture, so lines logged while the module harness is
    // built on the next step are kept as well.
    auto *harness = new (std::nothrow) ppbase_test_harness();
    if (harness == nullptr)
        return nullptr;
    harness->module = std::make_unique<ppbase_harness::ModuleHarness>(module);
    return harness;
}

nyx_module *ppbase_harness_module(const ppbase_test_harness *harness)
{
    return harness != nullptr && harness->module ? harness->module->module() : nullptr;
}

nyx_port *ppbase_harness_sink_port(const ppbase_test_harness *harness, size_t index)
{
    return harness != nullptr && harness->module ? harness->module->sink_port(index) : nullptr;
}

nyx_port *ppbase_harness_src_port(const ppbase_test_harness *harness, size_t index)
{
    return harness != nullptr && harness->module ? harness->module->src_port(index) : nullptr;
}

// The reservation's record stays with the module harness until it is released; streams still
// reserved at hand_back or destroy are released there, latest first.
nyx_boolean ppbase_harness_reserve(ppbase_test_harness *harness, nyx_port *port, uint32_t identity)
{
    return harness != nullptr && harness->module ? harness->module->reserve(port, identity)
                                                 : NYX_FALSE;
}

nyx_boolean ppbase_harness_release(ppbase_test_harness *harness, nyx_port *port, uint32_t identity)
{
    return harness != nullptr && harness->module ? harness->module->release(port, identity)
                                                 : NYX_FALSE;
}

// An index without a peer is ignored silently, so a wrong src_index shows only in how later
// diverts are answered.
void ppbase_harness_answer_diverts(ppbase_test_harness *harness, size_t src_index,
                                   ppbase_harness_answer answer, int dirty)
{
    if (PeerPort *peer = peer_of(harness, false, src_index))
        peer->answer_diverts(answer_of(answer), dirty != 0);
}

void ppbase_harness_answer_buffer(ppbase_test_harness *harness, size_t src_index, int32_t frame_id,
                                  int32_t buf_idx, ppbase_harness_answer answer, int dirty)
{
    if (PeerPort *peer = peer_of(harness, false, src_index))
        peer->answer_buffer({frame_id, buf_idx}, answer_of(answer), dirty != 0);
}

ppbase_harness_divert_result ppbase_harness_divert(ppbase_test_harness *harness, size_t sink_index,
                                                   uint32_t identity, int32_t frame_id,
                                                   int32_t buf_idx)
{
    ppbase_harness_divert_result result{NYX_FALSE, PPBASE_HARNESS_UNANSWERED_WORD,
                                        PPBASE_HARNESS_UNANSWERED_WORD, identity,
                                        PPBASE_HARNESS_NEVER_ANSWERED};
    nyx_port *sink = ppbase_harness_sink_port(harness, sink_index);
    if (sink == nullptr)
        return result;
    const ppbase_harness::DivertResult r =
        harness->module->push_divert(sink, identity, {frame_id, buf_idx});
    return {r.delivered, r.acked_in_place, r.buf_dirty, r.identity_after, upstream_of(r.answer)};
}

const char *ppbase_harness_answer_name(ppbase_harness_upstream_answer answer)
{
    switch (answer) {
    case PPBASE_HARNESS_ACKED_IN_PLACE:
        return ppbase_harness::answer_name(ppbase_harness::UpstreamAnswer::InPlace);
    case PPBASE_HARNESS_ANSWER_LATER:
        return ppbase_harness::answer_name(ppbase_harness::UpstreamAnswer::Later);
    case PPBASE_HARNESS_NEVER_ANSWERED: break;
    }
    return ppbase_harness::answer_name(ppbase_harness::UpstreamAnswer::Never);
}

nyx_boolean ppbase_harness_acknowledge(ppbase_test_harness *harness, size_t src_index,
                                       uint32_t identity, int32_t frame_id, int32_t buf_idx,
                                       int dirty)
{
    PeerPort *peer = peer_of(harness, false, src_index);
    return peer != nullptr ? peer->acknowledge(identity, {frame_id, buf_idx}, dirty != 0)
                           : NYX_FALSE;
}

size_t ppbase_harness_upstream_events(const ppbase_test_harness *harness, size_t sink_index,
                                      ppbase_harness_event *events, size_t max)
{
    return copy_events(peer_of(harness, true, sink_index), events, max);
}

size_t ppbase_harness_downstream_events(const ppbase_test_harness *harness, size_t src_index,
                                        ppbase_harness_event *events, size_t max)
{
    return copy_events(peer_of(harness, false, src_index), events, max);
}

// Also 0 for a sink port that does not exist. The count is read under the port's own lock in its
// private data, so the port must not have been destroyed yet.
int32_t ppbase_harness_pending(const ppbase_test_harness *harness, size_t sink_index)
{
    nyx_port *sink = ppbase_harness_sink_port(harness, sink_index);
    return sink != nullptr ? harness->module->pending_at(sink) : 0;
}

size_t ppbase_harness_log_count(const ppbase_test_harness *harness)
{
    if (harness == nullptr)
        return 0;
    harness->lines = harness->log.lines();
    return harness->lines.size();
}

const char *ppbase_harness_log_line(const ppbase_test_harness *harness, size_t index)
{
    if (harness == nullptr)
        return nullptr;
    // Refills only when index runs past the copy: with three lines copied, index 3 fetches again
    // and finds a fourth if one was logged since. Smaller indexes keep reading the old copy.
    if (index >= harness->lines.size())
        harness->lines = harness->log.lines();
    return index < harness->lines.size() ? harness->lines[index].c_str() : nullptr;
}

// May be called before or after the line is logged, as long as it precedes the destroy. Give the
// text without "[ERR] " and without the comma.
void ppbase_harness_expect_line(ppbase_test_harness *harness, const char *function_and_number)
{
    if (harness != nullptr && function_and_number != nullptr)
        harness->expected.emplace_back(function_and_number);
}

void ppbase_harness_expect_unanswered(ppbase_test_harness *harness, int32_t frame_id,
                                      int32_t buf_idx)
{
    if (harness != nullptr && harness->module)
        harness->module->expect_unanswered({frame_id, buf_idx});
}

// Releases the streams and parts the peers, then leaves the module to the caller; a second call
// returns NULL. The record must still be destroyed, which then only checks the lines and frees it.
nyx_module *ppbase_harness_hand_back(ppbase_test_harness *harness)
{
    return harness != nullptr && harness->module ? harness->module->hand_back() : nullptr;
}

int ppbase_harness_destroy(ppbase_test_harness *harness)
{
    if (harness == nullptr)
        return 0;
    int failures = 0;
    for (const std::string &unanswered : harness->module->check_answers()) {
        failures++;
        std::fprintf(stderr, "ppbase_harness: FAIL: %s\n", unanswered.c_str());
    }
    if (!harness->module->destroy()) {
        failures++;
        std::fprintf(stderr, "ppbase_harness: FAIL: the library refused to destroy a port, so "
                             "the module was left as it is (see its lines)\n");
    }
    failures += check_lines(harness->log.logged(), harness->expected);
    if (failures != 0) {
        std::fprintf(stderr, "ppbase_harness: every line the library logged:\n");
        for (const std::string &line : harness->log.lines())
            std::fprintf(stderr, "  %s\n", line.c_str());
    }
    delete harness;
    return failures;
}

} // extern "C"
