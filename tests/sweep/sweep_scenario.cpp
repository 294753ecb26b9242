/* ScenarioRun; see sweep_scenario.h. */
#include "sweep_scenario.h"

#include <cstdio>

#include "malloc_faults.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/events.h"
#include "ppbase_harness/host_lists.h"
#include "record_checks.h"

namespace sweep {
namespace {

constexpr uint32_t kA = 0xa0; /* sink 0, sources 0 and 1 */
constexpr uint32_t kB = 0xb0; /* sink 0, sources 0 and 1 */
constexpr uint32_t kC = 0xc0; /* sink 1, source 2 */
constexpr uint32_t kD = 0xd0; /* sink 1, source 2 */
constexpr uint32_t kE = 0xe0; /* sink 3, source 3, joined to each other */
constexpr uint32_t kF = 0xf0; /* sink 2, sources 4, 6, 7, and 5 again and again */

/* More relinks under one walk than any small room kept in place holds. */
constexpr int kRelinksUnderAWalk = 40;

nyx_port *port_at(nyx_list *ports, size_t index)
{
    return ppbase_harness::host_list_element<nyx_port>(ports, index);
}

std::string hex(uint32_t identity)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", identity);
    return text;
}

const char *name_of(const nyx_port *port) { return port != nullptr ? port->name : "(none)"; }

uint64_t appends_made() { return nyx_host_call_count(NYX_HOST_CALL_LIST_APPEND); }

} // namespace

ScenarioRun::ScenarioRun(FailurePoint point, int32_t k)
    : point_(point), k_(k), nodes_at_start_(nyx_host_live_list_nodes()),
      allocations_at_start_(malloc_faults_live()), appends_at_start_(appends_made()),
      mallocs_at_start_(malloc_faults_calls())
{
    for (const char *name : {"up0", "up1"})
        upstream_.emplace_back(Peer::make(name, NYX_PORT_SRC));
    for (const char *name : {"down0", "down1", "down2", "down3"})
        downstream_.emplace_back(Peer::make(name, NYX_PORT_SINK));
}

ScenarioRun::~ScenarioRun()
{
    // The injected failures are host and allocator state, not part of this object, so they are
    // turned off here for whatever runs next.
    nyx_host_fail_list_append(0);
    malloc_faults_fail_nth(0);
}

void ScenarioRun::problem(const std::string &text) { problems_.push_back(text); }

nyx_port *ScenarioRun::src(size_t index) const { return port_at(module_->src_ports, index); }
nyx_port *ScenarioRun::sink(size_t index) const { return port_at(module_->sink_ports, index); }

// Runs one action, notes the totals reached, then checks the rules. Actions test for missing ports
// inside themselves, so a step that could do nothing still leaves its mark and is still checked.
template <typename Action> void ScenarioRun::step(const std::string &label, Action action)
{
    action();
    // The totals run from the start of the run and are not per step; point_name() relies on that
    // to find the step holding the k-th call.
    marks_.push_back(
        {label, appends_made() - appends_at_start_, malloc_faults_calls() - mallocs_at_start_});
    check(label);
}

/* Record rules: reported for the first step that breaks them (they tend to
 * stay broken). Ledger rules: each broken one once, when it breaks. */
void ScenarioRun::check(const std::string &label)
{
    // There is no module after a failed init or once tear-down has cleared module_; the ledger is
    // still read in both cases.
    if (module_ != nullptr && !records_broken_) {
        const std::vector<std::string> broken = ppbase_checks::record_violations(module_);
        records_broken_ = !broken.empty();
        for (const std::string &text : broken)
            problem("after '" + label + "': " + text);
    }
    const std::vector<std::string> &ledger = watch_.ledger().violations();
    // ledger_seen_ is the index of the first violation not yet reported, so a text is blamed on
    // the step after which it first appeared.
    for (; ledger_seen_ < ledger.size(); ledger_seen_++)
        problem("in '" + label + "': " + ledger[ledger_seen_]);
}

void ScenarioRun::join(Peer *peer, nyx_port *port)
{
    // Just the pairs that the host really joined are kept, so tear_down() parts no others. A port
    // missing after a failed creation is passed over.
    if (peer != nullptr && port != nullptr && nyx_host_join_ports(peer->port(), port))
        joints_.emplace_back(peer->port(), port);
}

void ScenarioRun::reserve(nyx_port *port, uint32_t identity)
{
    step("reserve " + std::string(name_of(port)) + " " + hex(identity), [&] {
        if (port == nullptr)
            return;
        // The record is added before the call and stays even if the reservation fails. A std::list
        // keeps its address fixed while later streams are added.
        streams_.push_back({identity, 0});
        nyx_host_reserve_stream(port, nullptr, &streams_.back());
    });
}

/* Wherever it is made from and whatever failed before it, the release of a
 * held stream answers TRUE and makes no list node and no allocation. */
void ScenarioRun::release_now(nyx_port *port, uint32_t identity)
{
    const std::string what = "release " + std::string(name_of(port)) + " " + hex(identity);
    // Must be asked before the release, which gives the stream up. A stream that an injected
    // failure kept from being reserved may get either answer, but its release must still make no
    // node and no allocation.
    const bool held = base_port_get_stream_data(port, identity) != nullptr;
    const uint64_t appends = appends_made();
    const long mallocs = malloc_faults_calls();
    const nyx_boolean released = watch_.release(port, identity);
    if (held && released != NYX_TRUE)
        problem(what + " answered FALSE");
    if (appends_made() != appends)
        problem(what + " made " + std::to_string(appends_made() - appends) + " list nodes");
    if (malloc_faults_calls() != mallocs)
        problem(what + " allocated " + std::to_string(malloc_faults_calls() - mallocs) + " times");
}

void ScenarioRun::release(nyx_port *port, uint32_t identity)
{
    step("release " + std::string(name_of(port)) + " " + hex(identity), [&] {
        if (port != nullptr)
            release_now(port, identity);
    });
}

/* answers: of down0, down1 and down2, in order. */
void ScenarioRun::divert(size_t sink_index, uint32_t identity, int32_t frame_id,
                         std::vector<Answer> answers)
{
    step("divert frame " + std::to_string(frame_id), [&] {
        // Peers beyond the given answers keep their last script. There must be no more answers
        // than downstream peers, as the index is not checked.
        for (size_t i = 0; i < answers.size(); i++)
            downstream_[i]->script(answers[i], false, NYX_TRUE);
        nyx_port *at = sink(sink_index);
        if (at == nullptr)
            return;
        // Payload and event last for this delivery only; a receiver that answers later works from
        // the copy in its seen() list.
        nyx_buf_divert payload = ppbase_harness::divert_payload({frame_id, 0});
        nyx_event event = ppbase_harness::divert_event(identity, &payload);
        watch_.deliver(at, &event);
    });
}

void ScenarioRun::acknowledge(Peer *peer, int32_t frame_id)
{
    step(std::string("acknowledge frame ") + std::to_string(frame_id) + " from " +
             name_of(peer->port()),
         [&] {
             // Nothing is sent if the frame did not reach this peer, for instance because a
             // reservation failed, or if it has dropped out of the remembered buffers.
             for (const ppbase_checks::SeenDivert &seen : peer->seen()) {
                 if (seen.frame_id == frame_id) {
                     peer->acknowledge(seen, false);
                     return;
                 }
             }
         });
}

/* Diverts whose every receiver has answered: each must have its one outcome. */
void ScenarioRun::expect_answered(const std::vector<int32_t> &frame_ids)
{
    using Outcome = ppbase_checks::DivertLedger::Outcome;
    nyx_port *at = sink(0);
    for (int32_t frame_id : frame_ids) {
        // The key is the port, the frame and buffer index 0, the index that divert() gives its
        // payloads. Frame ids must therefore not repeat on a sink within a run.
        const Outcome outcome = watch_.ledger().outcome_of(at, frame_id, 0);
        if (outcome == Outcome::Owed || outcome == Outcome::Dropped || outcome == Outcome::None)
            problem("frame " + std::to_string(frame_id) + " is " +
                    ppbase_checks::DivertLedger::outcome_name(outcome) +
                    " after all its receivers answered");
    }
}

/* A receiver that answers a buffer a second time is refused, and the buffer
 * keeps waiting for the receivers that still owe it. */
void ScenarioRun::answer_again(Peer *peer, int32_t frame_id)
{
    step("acknowledge frame " + std::to_string(frame_id) + " from " + name_of(peer->port()) +
             " again",
         [&] {
             for (const ppbase_checks::SeenDivert &seen : peer->seen()) {
                 if (seen.frame_id != frame_id)
                     continue;
                 // The outcome is compared with the one just before the repeat, not with a fixed
                 // value, so the test also holds in runs where an injected failure changed how the
                 // frame ended.
                 const auto before = watch_.ledger().outcome_of(sink(0), frame_id, 0);
                 if (peer->acknowledge(seen, false) != NYX_FALSE)
                     problem("a second answer for frame " + std::to_string(frame_id) +
                             " was taken");
                 if (watch_.ledger().outcome_of(sink(0), frame_id, 0) != before)
                     problem("a second answer for frame " + std::to_string(frame_id) +
                             " changed its outcome");
                 return;
             }
         });
}

void ScenarioRun::destroy_holding(nyx_port *port)
{
    step("destroy " + std::string(name_of(port)) + " while it holds streams", [&] {
        // With no stream held the destroy could succeed and free a port that later steps still
        // use, so the step does nothing then.
        if (port == nullptr || port->port_private->reserved_count == 0)
            return;
        // The return value is tested first: port_private is read only when the destroy was refused
        // and the port still exists.
        if (base_port_destroy(port) != -1 || port->port_private == nullptr)
            problem(std::string(port->name) + " was destroyed while it held streams");
    });
}

/* Refused before anything is listed or sent, the payload as it was. */
void ScenarioRun::divert_at_source(nyx_port *port, uint32_t identity, int32_t frame_id)
{
    step("divert frame " + std::to_string(frame_id) + " at " + name_of(port), [&] {
        if (port == nullptr)
            return;
        nyx_buf_divert payload = ppbase_harness::divert_payload({frame_id, 0});
        // The scripted peers write 0 or 1 here, so 7 shows whether the field was written at all.
        payload.acked_in_place = 7;
        nyx_event event = ppbase_harness::divert_event(identity, &payload);
        const int32_t pending = port->port_private->pending_ack_count;
        if (base_port_handle_buf_divert(port, &event) != -1 || payload.acked_in_place != 7 ||
            port->port_private->pending_ack_count != pending)
            problem(std::string("a divert at ") + port->name + " was taken");
        // The frame id must be used nowhere else in the run, or an earlier divert's entry would be
        // taken for a leak through the source port.
        for (const auto &peer : downstream_) {
            for (const ppbase_checks::SeenDivert &seen : peer->seen()) {
                if (seen.frame_id == frame_id)
                    problem("a divert at a source port reached " +
                            std::string(name_of(peer->port())));
            }
        }
    });
}

/* The module's own source port joined to its own sink port, both holding
 * the stream: an event and a divert sent round come back and are refused,
 * and the calls return. */
void ScenarioRun::ring(nyx_port *sink_port, nyx_port *src_port, uint32_t identity, int32_t frame_id)
{
    reserve(sink_port, identity);
    reserve(src_port, identity);
    step("join " + std::string(name_of(src_port)) + " to " + name_of(sink_port), [&] {
        if (sink_port != nullptr && src_port != nullptr && nyx_host_join_ports(src_port, sink_port))
            joints_.emplace_back(src_port, sink_port);
    });
    step("forward " + hex(identity) + " round the ring", [&] {
        nyx_event event = ppbase_harness::ordinary_event(identity, NYX_EVENT_DOWNSTREAM);
        // The event is delivered last in the chain, so it goes out only if the join and the
        // source's reservation both worked. Without them there is no ring, and a TRUE answer would
        // say nothing.
        if (sink_port != nullptr && src_port != nullptr && src_port->peer == sink_port &&
            base_port_get_stream_data(src_port, identity) != nullptr &&
            watch_.deliver(sink_port, &event) != NYX_FALSE)
            problem("an event sent round the ring was taken");
    });
    step("divert frame " + std::to_string(frame_id) + " round the ring", [&] {
        if (sink_port == nullptr)
            return;
        nyx_buf_divert payload = ppbase_harness::divert_payload({frame_id, 0});
        nyx_event event = ppbase_harness::divert_event(identity, &payload);
        // The answer is not judged here. What counts is that the call returns and that the checks
        // after the step find the records and the ledger in order.
        watch_.deliver(sink_port, &event);
    });
}

void ScenarioRun::run()
{
    if (point_ == FailurePoint::ListAppend)
        nyx_host_fail_list_append(k_);
    else if (point_ == FailurePoint::Malloc)
        malloc_faults_fail_nth(k_);

    step("init", [&] { module_ = base_module_init("sw"); });
    if (module_ != nullptr) {
        step("join peers", [&] {
            join(upstream_[0].get(), sink(0));
            join(upstream_[1].get(), sink(1));
            for (size_t i = 0; i < 3; i++)
                join(downstream_[i].get(), src(i));
            join(downstream_[3].get(), src(4));
        });
        reserve(sink(0), kA);
        reserve(sink(0), kB);
        reserve(sink(1), kC);
        reserve(sink(1), kD);
        reserve(src(0), kA);
        reserve(src(1), kA);
        reserve(src(1), kB);
        reserve(src(0), kB);
        reserve(src(2), kC);
        reserve(src(2), kD);

        divert(0, kA, 1, {Answer::InPlace, Answer::InPlace});
        divert(0, kA, 2, {Answer::Later, Answer::InPlace});
        divert(0, kA, 3, {Answer::Later, Answer::Later});
        divert(0, kA, 4, {Answer::AckInside, Answer::InPlace});
        divert(0, kA, 5, {Answer::AckInside, Answer::AckInside});
        divert(0, kB, 6, {Answer::Later, Answer::Later});
        divert(0, kA, 7, {Answer::Later, Answer::Later});
        acknowledge(downstream_[0].get(), 2);
        acknowledge(downstream_[1].get(), 3);
        acknowledge(downstream_[0].get(), 3);
        acknowledge(downstream_[1].get(), 7);
        expect_answered({1, 2, 3, 4, 5});
        answer_again(downstream_[1].get(), 7); /* down0 still owes frame 7 */
        destroy_holding(sink(0));
        divert_at_source(src(0), kA, 11);

        release(sink(0), kB); /* sources 0 and 1 still link it */
        release(src(0), kA);  /* sink 0 still links it */
        divert(0, kA, 8, {Answer::Later, Answer::Later});
        divert(1, kC, 9, {Answer::Later, Answer::Later, Answer::Later});
        release(sink(0), kA); /* its last stream, frames 6, 7 and 8 pending */
        acknowledge(downstream_[1].get(), 6);

        forward_while_released(src(2), kD);
        links_grow_while_walked(kF);

        /* Answered in place by a receiver that releases the stream from
         * inside the send, which drains frame 9 and this one's record. */
        nyx_port *sink1 = sink(1);
        downstream_[2]->once_inside_next_divert([this, sink1] {
            if (sink1 != nullptr)
                release_now(sink1, kC);
        });
        divert(1, kC, 10, {Answer::Later, Answer::Later, Answer::InPlace});
        ring(sink(3), src(3), kE, 12);
        tear_down();
    }
    nyx_host_fail_list_append(0);
    malloc_faults_fail_nth(0);
    check_nothing_left();
}

/* An ordinary event at sink 1 goes along the stream's link list to source
 * port src's peer, which releases that stream on src from inside the send:
 * the sink's list changes while the forward still walks it. */
void ScenarioRun::forward_while_released(nyx_port *src_port, uint32_t identity)
{
    Peer *receiver = downstream_[2].get();
    bool released = false;
    // The action runs for each event the receiver gets; the flag keeps later events from releasing
    // the stream again.
    receiver->act_inside([&] {
        if (!released && src_port != nullptr)
            release_now(src_port, identity);
        released = true;
    });
    receiver->script(Answer::ActInside, false, NYX_TRUE);
    step("forward " + hex(identity) + " while its receiver releases it", [&] {
        nyx_port *at = sink(1);
        nyx_event event = ppbase_harness::ordinary_event(identity, NYX_EVENT_DOWNSTREAM);
        if (at != nullptr)
            watch_.deliver(at, &event);
    });
    // The action refers to locals of this function, so it must be removed before returning. The
    // in-place script then replaces ActInside for the diverts that follow.
    receiver->act_inside(nullptr);
    receiver->script(Answer::InPlace, false, NYX_TRUE);
}

/* An ordinary event at sink 2 goes to down3 (on source 4) and the other
 * linked source ports; from inside down3's send, source 5 lets the stream go
 * and takes it again, kRelinksUnderAWalk times, while the forward still walks
 * sink 2's slot: every relink changes the links the walk holds, and fills
 * the slot's table until it is copied. */
void ScenarioRun::links_grow_while_walked(uint32_t identity)
{
    for (nyx_port *port : {sink(2), src(4), src(6), src(7), src(5)})
        reserve(port, identity);
    Peer *receiver = downstream_[3].get();
    nyx_port *relinked = src(5);
    bool done = false;
    receiver->act_inside([&] {
        if (done || relinked == nullptr)
            return;
        done = true;
        for (int i = 0; i < kRelinksUnderAWalk; i++) {
            release_now(relinked, identity);
            streams_.push_back({identity, 0});
            nyx_host_reserve_stream(relinked, nullptr, &streams_.back());
        }
    });
    receiver->script(Answer::ActInside, false, NYX_TRUE);
    const long mallocs = malloc_faults_calls();
    step("forward " + hex(identity) + " while source 5 relinks " +
             std::to_string(kRelinksUnderAWalk) + " times",
         [&] {
             nyx_port *at = sink(2);
             nyx_event event = ppbase_harness::ordinary_event(identity, NYX_EVENT_DOWNSTREAM);
             if (at != nullptr)
                 watch_.deliver(at, &event);
         });
    growth_allocations_ = malloc_faults_calls() - mallocs;
    receiver->act_inside(nullptr);
    receiver->script(Answer::InPlace, false, NYX_TRUE);
}

/* Every stream is released, the peers are parted, and the ports and the
 * module are given back. */
void ScenarioRun::tear_down()
{
    // The list is taken once, because the ports are still needed one by one while they are being
    // destroyed below.
    const std::vector<nyx_port *> ports = ppbase_checks::module_ports(module_);
    for (nyx_port *port : ports) {
        for (const base_port_stream_data &slot : port->port_private->streams) {
            if (slot.stream_info == nullptr)
                continue;
            // Copied before the release, which frees the slot that this loop is looking at.
            const uint32_t identity = slot.stream_info->identity;
            step("tear-down release " + std::string(port->name) + " " + hex(identity),
                 [&] { release_now(port, identity); });
        }
    }
    for (nyx_port *port : ports) {
        const base_port_private *priv = port->port_private;
        // Checked while the ports still exist. With the last stream gone no acknowledgement can be
        // owed, so both counts must be zero and the list empty.
        if (priv->reserved_count != 0 || priv->pending_ack_count != 0 ||
            priv->pending_acks != nullptr)
            problem(std::string(port->name) + " keeps streams or pending records after tear-down");
    }
    // The order matters: peers are parted while both ends exist, the ledger hears of the ports
    // before they are destroyed, and the module goes last. Clearing module_ inside the step keeps
    // the check that follows from reading a module already given back.
    step("tear-down", [&] {
        for (const auto &joint : joints_)
            nyx_host_part_ports(joint.first, joint.second);
        watch_.ledger().ports_released(ports);
        for (nyx_port *port : ports)
            base_port_destroy(port);
        base_module_deinit(module_);
        module_ = nullptr;
    });
}

void ScenarioRun::check_nothing_left()
{
    for (const std::string &text : watch_.ledger().unsettled())
        problem(text);
    // The peers were made after the baselines were read, so they must go before the counts are
    // compared, or what they hold would look like a leak.
    upstream_.clear();
    downstream_.clear();
    // The difference is signed, and a negative one, more nodes freed than made, is reported as
    // well.
    const int64_t nodes = nyx_host_live_list_nodes() - nodes_at_start_;
    if (nodes != 0)
        problem(std::to_string(nodes) + " host list nodes leaked");
    const long allocations = malloc_faults_live() - allocations_at_start_;
    if (allocations != 0)
        problem(std::to_string(allocations) + " library allocations leaked");
}

std::string point_name(FailurePoint point, long k, const std::vector<StepMark> &marks)
{
    const bool append = point == FailurePoint::ListAppend;
    std::string name = (append ? "list append " : "malloc ") + std::to_string(k);
    for (const StepMark &mark : marks) {
        // The first step whose running total reaches k contains the k-th call. With totals of 3, 3
        // and 5 after three steps, k = 4 passes over the first two and names the third.
        if ((append ? static_cast<long>(mark.appends) : mark.mallocs) >= k)
            return name + " (in '" + mark.label + "')";
    }
    // When k lies beyond the last mark, the bare name is returned without a step.
    return name;
}

} // namespace sweep
