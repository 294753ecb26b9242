/* The event functions of source and sink ports and the forwarding behind them:
 * wrong directions go out to the arrival port's own peer, everything but the
 * two divert events crosses the module along the internal links of the
 * event's stream, and the two module-level names are one function. What a
 * forward (and an acknowledgement's send upstream) answers and whom it
 * reaches is checked under each of the host's traverse choices: stopping at
 * a refusal or going on, which refusals fail the traverse, and either answer
 * for an empty list. */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "base_module.h"
#include "event_fixture.h"
#include "host_traverse_choices.h"
#include "ppbase_harness/log_capture.h"
#include "support/log_text.h"

namespace {

using namespace event_test;
using ppbase_harness::LogCapture;
using ppbase_harness::PeerPort;

enum class Kind { Source, Sink };

using Forwarding = ModuleFixture;

/* ---- Wrong direction ----------------------------------------------------- */

struct WrongDirection : NamedCase {
    Kind port;
    int32_t direction;
    nyx_boolean peer_answer;
    std::string line;
};

class EventWrongDirection : public ModuleFixture,
                            public ::testing::WithParamInterface<WrongDirection> {};

/* Even the event the port would handle (38 at a sink, 39 at a source) goes
 * back out, whatever its direction value, and the host's answer to that send
 * is the event function's. */
TEST_P(EventWrongDirection, LogsAndSendsToTheArrivalPortsOwnPeer)
{
    const WrongDirection &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    const bool at_source = c.port == Kind::Source;
    nyx_port *port = at_source ? src0 : sink0;
    PeerPort &own_peer = at_source ? down0 : up;
    PeerPort &far_peer = at_source ? up : down0;
    const int32_t handled =
        at_source ? NYX_MODULE_EVENT_BUF_DIVERT_ACK : NYX_MODULE_EVENT_BUF_DIVERT;
    own_peer.set_event_result(c.peer_answer);

    EXPECT_EQ(h.push_event(port, NYX_EVENT_TYPE_MODULE, c.direction, kA, handled), c.peer_answer);
    EXPECT_EQ(log.lines(), lines{c.line});
    EXPECT_EQ(received_texts(own_peer),
              texts{event_text(NYX_EVENT_TYPE_MODULE, kA, c.direction, handled)});
    EXPECT_TRUE(far_peer.received().empty());
    EXPECT_EQ(h.pending_at(sink0), 0);
}

const std::string kSrcInvalid = log_text(log_lines::kSrcEventWrongDirection);
const std::string kSinkInvalid = log_text(log_lines::kSinkEventWrongDirection);

INSTANTIATE_TEST_SUITE_P(
    , EventWrongDirection,
    ::testing::Values(
        WrongDirection{
            {"sink_upstream_true"}, Kind::Sink, NYX_EVENT_UPSTREAM, NYX_TRUE, kSinkInvalid},
        WrongDirection{
            {"sink_upstream_false"}, Kind::Sink, NYX_EVENT_UPSTREAM, NYX_FALSE, kSinkInvalid},
        WrongDirection{{"sink_five"}, Kind::Sink, 5, NYX_TRUE, kSinkInvalid},
        WrongDirection{{"sink_minus_one"}, Kind::Sink, -1, NYX_TRUE, kSinkInvalid},
        WrongDirection{
            {"source_downstream_true"}, Kind::Source, NYX_EVENT_DOWNSTREAM, NYX_TRUE, kSrcInvalid},
        WrongDirection{{"source_downstream_false"},
                       Kind::Source,
                       NYX_EVENT_DOWNSTREAM,
                       NYX_FALSE,
                       kSrcInvalid},
        WrongDirection{{"source_five"}, Kind::Source, 5, NYX_TRUE, kSrcInvalid}),
    CaseName());

/* A wrong-direction event whose way back leads back to the port: the peer is
 * the port itself (as a host may record it without asking the port), two
 * ports of one kind are joined, or a direction no port accepts travels
 * between two of our modules. Each port on the way sends it on once; where
 * it comes back it is refused, and every sender answers FALSE. These used to
 * bounce until the stack ran out, and were then refused by direction alone. */
enum class Join { ItsOwnPeer, TwoSources, TwoSinks, SinkAndPortMadeWithFive, SourceToSinkFive };

struct WayBack : NamedCase {
    Join join;
    lines expected;
    uint64_t sends;
};

class EventComesBackWrongWay : public ::testing::TestWithParam<WayBack> {};

TEST_P(EventComesBackWrongWay, IsSentOnUntilItComesBackAndRefusedThere)
{
    const WayBack &c = GetParam();
    ppbase_harness::ModuleHarness a("A", ppbase_harness::Peers::None);
    ppbase_harness::ModuleHarness b("B", ppbase_harness::Peers::None);
    nyx_port *made = c.join == Join::SinkAndPortMadeWithFive ? base_port_create("X", 5) : nullptr;
    nyx_port *port = nullptr;
    nyx_port *other = nullptr;
    int32_t direction = NYX_EVENT_UPSTREAM;
    switch (c.join) {
    case Join::ItsOwnPeer:
        port = a.src_port(0);
        direction = NYX_EVENT_DOWNSTREAM;
        break;
    case Join::TwoSources:
        port = a.src_port(0);
        other = b.src_port(0);
        direction = NYX_EVENT_DOWNSTREAM;
        break;
    case Join::TwoSinks:
        port = a.sink_port(0);
        other = b.sink_port(0);
        break;
    case Join::SinkAndPortMadeWithFive:
        port = a.sink_port(0);
        other = made;
        break;
    case Join::SourceToSinkFive:
        port = b.sink_port(0);
        other = a.src_port(0);
        direction = 5;
        break;
    }
    if (other == nullptr) {
        port->peer = port;
        port->refcount = 1;
    } else {
        ASSERT_EQ(nyx_host_join_ports(port, other), NYX_TRUE);
    }
    LogCapture log;
    nyx_host_reset_call_counts();

    EXPECT_EQ(a.push_event(port, 1, direction, kA), NYX_FALSE);
    EXPECT_EQ(log.lines(), c.expected);
    EXPECT_EQ(nyx_host_call_count(NYX_HOST_CALL_PORT_SEND_EVENT_TO_PEER), c.sends);

    if (other == nullptr) {
        port->peer = nullptr;
        port->refcount = 0;
    } else {
        nyx_host_part_ports(port, other);
    }
    if (made != nullptr) {
        base_port_destroy(made);
        nyx_port_destroy(made);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , EventComesBackWrongWay,
    ::testing::Values(WayBack{{"source_its_own_peer"},
                              Join::ItsOwnPeer,
                              {kSrcInvalid,
                               log_text(log_lines::kSrcEventComesBack, 1, 0, "A_src_0")},
                              1},
                      WayBack{{"two_sources"},
                              Join::TwoSources,
                              {kSrcInvalid, kSrcInvalid,
                               log_text(log_lines::kSrcEventComesBack, 1, 0, "A_src_0")},
                              2},
                      WayBack{{"two_sinks"},
                              Join::TwoSinks,
                              {kSinkInvalid, kSinkInvalid,
                               log_text(log_lines::kSinkEventComesBack, 1, 0, "A_sink_0")},
                              2},
                      WayBack{{"sink_and_a_port_made_with_five"},
                              Join::SinkAndPortMadeWithFive,
                              {kSinkInvalid, kSinkInvalid,
                               log_text(log_lines::kSinkEventComesBack, 1, 0, "A_sink_0")},
                              2},
                      WayBack{{"direction_five_between_two_modules"},
                              Join::SourceToSinkFive,
                              {kSinkInvalid, kSrcInvalid,
                               log_text(log_lines::kSinkEventComesBack, 1, 0, "B_sink_0")},
                              2}),
    CaseName());

/* ---- Event function by the direction a port is made with ------------------ */

struct MadeWith : NamedCase {
    int32_t direction;
    std::string line;
};

class EventFunctionByDirection : public ::testing::TestWithParam<MadeWith> {};

/* Only a source port takes the source function; any other value the sink one.
 * Told apart by the line each writes for a direction neither accepts. */
TEST_P(EventFunctionByDirection, SourcePortsGetTheSourceFunctionAllOthersTheSinkOne)
{
    const MadeWith &c = GetParam();
    nyx_port *port = base_port_create("P", c.direction);
    ASSERT_NE(port, nullptr);
    nyx_event event{};
    event.direction = 5;
    {
        LogCapture log;
        EXPECT_EQ(port->event_func(port, &event), NYX_FALSE); /* no peer to send to */
        EXPECT_EQ(log.lines(), lines{c.line});
    }
    base_port_destroy(port);
    nyx_port_destroy(port);
}

INSTANTIATE_TEST_SUITE_P(, EventFunctionByDirection,
                         ::testing::Values(MadeWith{{"source"}, NYX_PORT_SRC, kSrcInvalid},
                                           MadeWith{{"sink"}, NYX_PORT_SINK, kSinkInvalid},
                                           MadeWith{{"zero"}, 0, kSinkInvalid},
                                           MadeWith{{"seven"}, 7, kSinkInvalid}),
                         CaseName());

/* ---- Forwarding along the internal links ---------------------------------- */

struct Forwarded : NamedCase {
    Kind port;
    int32_t type;
    int32_t module_event;
};

class EventForwarded : public ModuleUnderChoices<std::tuple<Forwarded, TraverseChoice>> {};

/* Whatever is not the port's own divert event crosses the module untouched. */
TEST_P(EventForwarded, CrossesToThePeerOfTheLinkedPort)
{
    const Forwarded &c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    const bool at_source = c.port == Kind::Source;
    const int32_t direction = at_source ? NYX_EVENT_UPSTREAM : NYX_EVENT_DOWNSTREAM;
    PeerPort &far_peer = at_source ? up : down0;
    PeerPort &own_peer = at_source ? down0 : up;

    EXPECT_EQ(h.push_event(at_source ? src0 : sink0, c.type, direction, kA, c.module_event),
              NYX_TRUE);
    EXPECT_EQ(received_texts(far_peer), texts{event_text(c.type, kA, direction, c.module_event)});
    EXPECT_TRUE(own_peer.received().empty());
    EXPECT_EQ(h.pending_at(sink0), 0);
    EXPECT_TRUE(log.lines().empty());
}

const Forwarded kForwardedRows[] = {
    {{"sink_plain"}, Kind::Sink, 1, 0},
    {{"sink_type3_divert"}, Kind::Sink, 3, NYX_MODULE_EVENT_BUF_DIVERT},
    {{"sink_type3_ack"}, Kind::Sink, 3, NYX_MODULE_EVENT_BUF_DIVERT_ACK},
    {{"sink_module_ack"}, Kind::Sink, NYX_EVENT_TYPE_MODULE, NYX_MODULE_EVENT_BUF_DIVERT_ACK},
    {{"sink_module_other"}, Kind::Sink, NYX_EVENT_TYPE_MODULE, 40},
    {{"source_plain"}, Kind::Source, 1, 0},
    {{"source_type3_ack"}, Kind::Source, 3, NYX_MODULE_EVENT_BUF_DIVERT_ACK},
    {{"source_type3_divert"}, Kind::Source, 3, NYX_MODULE_EVENT_BUF_DIVERT},
    {{"source_module_divert"}, Kind::Source, NYX_EVENT_TYPE_MODULE, NYX_MODULE_EVENT_BUF_DIVERT},
};

INSTANTIATE_TEST_SUITE_P(, EventForwarded, rows_under_choices(kForwardedRows), ChoiceCaseName());

/* A peer that changes the links while the event is on its way: the first
 * consumer releases the second one's stream from inside its send. The event
 * still reaches every port listed when forwarding began, along nodes that
 * are freed only afterwards (ASan would see a use after free), and the
 * sink's slot ends with the first consumer alone. */
TEST_F(Forwarding, WalksTheListItStartedWithWhileAPeerChangesTheLinks)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0, 1}, kA));
    const int64_t nodes_before = nyx_host_live_list_nodes();
    bool released = false;
    down0.on_event([&](PeerPort &, nyx_event &) { released = h.release(src1, kA) == NYX_TRUE; });

    EXPECT_EQ(h.push_event(sink0, 1, NYX_EVENT_DOWNSTREAM, kA), NYX_TRUE);
    EXPECT_TRUE(released);
    EXPECT_EQ(received_texts(down0), texts{event_text(1, kA, NYX_EVENT_DOWNSTREAM, 0)});
    EXPECT_EQ(received_texts(down1), texts{event_text(1, kA, NYX_EVENT_DOWNSTREAM, 0)});
    const base_port_stream_data *slot = base_port_get_stream_data(sink0, kA);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->int_link_count, 1);
    EXPECT_EQ(slot->int_link_list->data, src0);
    /* The node of src1's list and src1's node in the sink's list are gone,
     * once the walk ended: nothing else. */
    EXPECT_EQ(nyx_host_live_list_nodes(), nodes_before - 2);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Forwarding, ForwardsOnlyAlongTheSlotHoldingTheIdentity)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {1}, kB));
    ASSERT_TRUE(h.reserve(sink0, kC));
    ASSERT_TRUE(h.reserve(h.src_port(2), kC));
    ASSERT_TRUE(h.reserve(h.src_port(3), kC));
    ASSERT_EQ(sink0->port_private->streams[2].stream_info->identity, kC);

    EXPECT_EQ(h.push_event(sink0, 1, NYX_EVENT_DOWNSTREAM, kC), NYX_TRUE);
    const texts once{event_text(1, kC, NYX_EVENT_DOWNSTREAM, 0)};
    EXPECT_EQ(received_texts(down2), once);
    EXPECT_EQ(received_texts(down3), once);
    EXPECT_TRUE(down0.received().empty());
    EXPECT_TRUE(down1.received().empty());
    EXPECT_TRUE(up.received().empty());
    EXPECT_TRUE(log.lines().empty());
}

/* ---- Forwarding failures ---------------------------------------------------- */

struct ForwardRefused : NamedCase {
    Kind port;
    bool held; /* the event's identity has a slot */
    lines expected;
};

class EventForwardRefused : public ModuleUnderChoices<std::tuple<ForwardRefused, TraverseChoice>> {
};

/* The only peer the event would reach refuses, or the event's stream has no
 * slot: the forward fails under every choice, and the event function says so
 * with its own line only; a missing slot adds the forward's line before it. */
TEST_P(EventForwardRefused, AnswersFalseWithTheEventFunctionsLine)
{
    const ForwardRefused &c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    const bool at_source = c.port == Kind::Source;
    up.set_event_result(NYX_FALSE);
    down0.set_event_result(NYX_FALSE);
    const uint32_t identity = c.held ? kA : kUnheld;

    EXPECT_EQ(h.push_event(at_source ? src0 : sink0, 1,
                           at_source ? NYX_EVENT_UPSTREAM : NYX_EVENT_DOWNSTREAM, identity),
              NYX_FALSE);
    EXPECT_EQ(log.lines(), c.expected);
    const size_t reached = c.held ? 1 : 0;
    EXPECT_EQ((at_source ? up : down0).received_count(), reached);
}

const std::string kFwdFailed = log_text(log_lines::kForwardNoSlot);
const std::string kSrcFailed = log_text(log_lines::kSrcEventForwardFailed);
const std::string kSinkFailed = log_text(log_lines::kSinkEventForwardFailed);

const ForwardRefused kForwardRefusedRows[] = {
    {{"sink_consumer_refuses"}, Kind::Sink, true, {kSinkFailed}},
    {{"source_peer_refuses"}, Kind::Source, true, {kSrcFailed}},
    {{"sink_no_slot"}, Kind::Sink, false, {kFwdFailed, kSinkFailed}},
    {{"source_no_slot"}, Kind::Source, false, {kFwdFailed, kSrcFailed}},
};

INSTANTIATE_TEST_SUITE_P(, EventForwardRefused, rows_under_choices(kForwardRefusedRows),
                         ChoiceCaseName());

struct ConsumerAnswers : NamedCase {
    std::vector<nyx_boolean> answers; /* of down0, down1, ..., in the order of the links */
};

class EventAnsweredByConsumers
    : public ModuleUnderChoices<std::tuple<ConsumerAnswers, TraverseChoice>> {};

/* The sink's slot links a source port per answer, each consumer answering
 * its own. Some refuse (as one refusing an end of stream does), before,
 * between or after consumers that accept: the event reaches the consumers
 * the host's traverse would call, and the forward answers what it would
 * answer over the same answers, the event function adding its line to a
 * failure. */
TEST_P(EventAnsweredByConsumers, ReachAndAnswerAsTheHostsTraverseWould)
{
    const std::vector<nyx_boolean> &answers = std::get<0>(GetParam()).answers;
    std::vector<size_t> sources(answers.size());
    std::iota(sources.begin(), sources.end(), size_t{0});
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, sources, kA));
    for (size_t i = 0; i < answers.size(); i++)
        h.downstream(i).set_event_result(answers[i]);
    const HostTraverse host_walk = host_traverse_of(answers);

    EXPECT_EQ(h.push_event(sink0, 1, NYX_EVENT_DOWNSTREAM, kA),
              host_walk.succeeded ? NYX_TRUE : NYX_FALSE);
    EXPECT_EQ(log.lines(), host_walk.succeeded ? lines{} : lines{kSinkFailed});
    for (size_t i = 0; i < answers.size(); i++)
        EXPECT_EQ(h.downstream(i).received_count(), i < host_walk.called ? 1u : 0u)
            << "consumer " << i;
}

const ConsumerAnswers kConsumerAnswerRows[] = {
    {{"first_accepts_second_refuses"}, {NYX_TRUE, NYX_FALSE}},
    {{"first_refuses_second_accepts"}, {NYX_FALSE, NYX_TRUE}},
    {{"third_of_four_refuses"}, {NYX_TRUE, NYX_TRUE, NYX_FALSE, NYX_TRUE}},
    {{"first_and_last_of_three_refuse"}, {NYX_FALSE, NYX_TRUE, NYX_FALSE}},
    {{"both_refuse"}, {NYX_FALSE, NYX_FALSE}},
};

INSTANTIATE_TEST_SUITE_P(, EventAnsweredByConsumers, rows_under_choices(kConsumerAnswerRows),
                         ChoiceCaseName());

struct Unlinked : NamedCase {
    Kind port;
};

class EventAtAnUnlinkedSlot : public ModuleUnderChoices<std::tuple<Unlinked, TraverseChoice>> {};

/* A reserved slot that links no port (a sink stream no source took, a
 * source stream whose sink let it go): the forward answers what the host's
 * traverse answers for an empty list, 0 or -1, without a line of its own;
 * the event function adds its "failed" line to a -1. Nothing is sent. */
TEST_P(EventAtAnUnlinkedSlot, AnswersWhatTheHostAnswersForAnEmptyList)
{
    const bool at_source = std::get<0>(GetParam()).port == Kind::Source;
    nyx_port *port = at_source ? src0 : sink0;
    if (at_source) {
        ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
        ASSERT_TRUE(h.release(sink0, kA));
    } else {
        ASSERT_TRUE(h.reserve(sink0, kA));
    }
    const base_port_stream_data *slot = base_port_get_stream_data(port, kA);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->int_link_count, 0);
    const int32_t direction = at_source ? NYX_EVENT_UPSTREAM : NYX_EVENT_DOWNSTREAM;
    nyx_event event = ppbase_harness::ordinary_event(kA, direction);
    const int32_t expected = host().forward_of_no_link();

    EXPECT_EQ(base_port_fwd_event_to_intlinks(port, &event), expected);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(h.push_event(port, 1, direction, kA), expected == 0 ? NYX_TRUE : NYX_FALSE);
    EXPECT_EQ(log.lines(), expected == 0 ? lines{} : lines{at_source ? kSrcFailed : kSinkFailed});
    for (const PeerPort *peer : {&up, &down0, &down1})
        EXPECT_TRUE(peer->received().empty());
}

const Unlinked kUnlinkedRows[] = {{{"sink"}, Kind::Sink}, {{"source"}, Kind::Source}};

INSTANTIATE_TEST_SUITE_P(, EventAtAnUnlinkedSlot, rows_under_choices(kUnlinkedRows),
                         ChoiceCaseName());

class FwdToIntlinks : public ModuleUnderChoices<TraverseChoice> {};

TEST_P(FwdToIntlinks, AnswersZeroOrMinusOneAndLeavesTheEventAlone)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    ASSERT_TRUE(h.reserve(sink0, kB)); /* a slot that links nothing */
    nyx_event event{};
    event.type = 1;
    event.identity = kA;
    event.direction = NYX_EVENT_DOWNSTREAM;
    event.module_event_type = 7;
    nyx_event before = event;

    EXPECT_EQ(base_port_fwd_event_to_intlinks(sink0, &event), 0);
    EXPECT_EQ(down0.received_count(), 1u);
    down0.set_event_result(NYX_FALSE);
    EXPECT_EQ(base_port_fwd_event_to_intlinks(sink0, &event), -1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(std::memcmp(&event, &before, sizeof(event)), 0);

    event.identity = kB;
    EXPECT_EQ(base_port_fwd_event_to_intlinks(sink0, &event), host().forward_of_no_link())
        << "an empty link list answers as the host's traverse does";
    EXPECT_EQ(down0.received_count(), 2u);
    EXPECT_TRUE(log.lines().empty());

    event.identity = kUnheld;
    EXPECT_EQ(base_port_fwd_event_to_intlinks(sink0, &event), -1);
    EXPECT_EQ(log.lines(), lines{kFwdFailed});
}

INSTANTIATE_TEST_SUITE_P(, FwdToIntlinks, ::testing::ValuesIn(kTraverseChoices), ChoiceCaseName());

/* ---- The acknowledgement's send upstream ------------------------------------ */

struct AckUpstream : NamedCase {
    /* Of the peer of each sink port the source slot lists: M's sink port's,
     * and a second one's when a derived module linked the slot to it. */
    std::vector<nyx_boolean> answers;
};

class AckSentUpstream : public ModuleUnderChoices<std::tuple<AckUpstream, TraverseChoice>> {};

/* The last acknowledgement goes to the peer of every sink port that the
 * source slot lists, as the host's traverse carries it, and fails with line
 * 669 where the host's traverse over the same answers would answer 0; the
 * record is settled all the same. The second sink port belongs to another
 * module named alike, the only kind the one-sink-per-source test lets a
 * derived module link. */
TEST_P(AckSentUpstream, GoesAsTheHostsTraverseGoesAndFailsWhereItAnswersZero)
{
    const std::vector<nyx_boolean> &answers = std::get<0>(GetParam()).answers;
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    std::vector<PeerPort *> upstream{&up};
    std::unique_ptr<ppbase_harness::ModuleHarness> other;
    if (answers.size() > 1) {
        other = std::make_unique<ppbase_harness::ModuleHarness>("M");
        ASSERT_TRUE(other->reserve(other->sink_port(0), kA));
        ASSERT_EQ(base_port_int_link(src0, other->sink_port(0), kA), 0);
        ASSERT_EQ(base_port_get_stream_data(src0, kA)->int_link_count, 2);
        upstream.push_back(&other->upstream(0));
    }
    down0.answer_diverts(ppbase_harness::DivertAnswer::Later);
    const ppbase_harness::DivertResult divert = h.push_divert(sink0, kA, {5, 0});
    ASSERT_EQ(divert.acked_in_place, 0u);
    for (size_t i = 0; i < answers.size(); i++)
        upstream[i]->set_event_result(answers[i]);
    const HostTraverse host_walk = host_traverse_of(answers);
    log.clear();

    EXPECT_EQ(down0.acknowledge(kA, {5, 0}), host_walk.succeeded ? NYX_TRUE : NYX_FALSE);
    EXPECT_EQ(log.lines(),
              host_walk.succeeded ? lines{} : lines{log_text(log_lines::kAckUpstreamRefused)});
    EXPECT_EQ(h.pending_at(sink0), 0);
    for (size_t i = 0; i < answers.size(); i++)
        EXPECT_EQ(received_texts(*upstream[i]),
                  i < host_walk.called ? texts{ack_text(kA, 5, 0, 0)} : texts{})
            << "sink port " << i << "'s peer";
}

const AckUpstream kAckUpstreamRows[] = {
    {{"accepted"}, {NYX_TRUE}},
    {{"refused"}, {NYX_FALSE}},
    {{"accepted_by_both_sinks_peers"}, {NYX_TRUE, NYX_TRUE}},
    {{"refused_by_the_first_sinks_peer"}, {NYX_FALSE, NYX_TRUE}},
    {{"refused_by_the_second_sinks_peer"}, {NYX_TRUE, NYX_FALSE}},
};

INSTANTIATE_TEST_SUITE_P(, AckSentUpstream, rows_under_choices(kAckUpstreamRows), ChoiceCaseName());

/* The event paths read the slots apart from the records reservation keeps;
 * after each change they must find what the slots hold: nothing for a
 * reservation that was undone or released, the new stream in a slot taken
 * again, and a divert's linked ports as they are now. */
TEST_F(Forwarding, EventPathsFindWhatTheSlotsHoldAfterEachChange)
{
    EXPECT_FALSE(h.reserve(src0, kB)) << "no sink port holds the stream";
    log.clear();
    EXPECT_EQ(h.push_event(src0, 1, NYX_EVENT_UPSTREAM, kB), NYX_FALSE);
    EXPECT_EQ(log.lines(), (lines{kFwdFailed, kSrcFailed}));
    log.clear();

    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0, 1}, kA));
    ASSERT_TRUE(h.release(src1, kA));
    down0.answer_diverts(ppbase_harness::DivertAnswer::InPlace);
    const ppbase_harness::DivertResult divert = h.push_divert(sink0, kA, {1, 0});
    EXPECT_EQ(divert.delivered, NYX_TRUE);
    EXPECT_EQ(divert.acked_in_place, 1u) << "counted for the one port still linked";
    EXPECT_EQ(down0.received_count(), 1u);
    EXPECT_TRUE(down1.received().empty());

    ASSERT_TRUE(h.release(src0, kA));
    ASSERT_TRUE(h.release(sink0, kA));
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kB)); /* the freed slots again */
    EXPECT_EQ(h.push_event(src0, 1, NYX_EVENT_UPSTREAM, kA), NYX_FALSE);
    EXPECT_EQ(log.lines(), (lines{kFwdFailed, kSrcFailed}));
    EXPECT_EQ(h.push_event(src0, 1, NYX_EVENT_UPSTREAM, kB), NYX_TRUE);
    EXPECT_EQ(received_texts(up), texts{event_text(1, kB, NYX_EVENT_UPSTREAM, 0)});
    EXPECT_EQ(h.pending_at(sink0), 0);
}

/* ---- The module-level names ------------------------------------------------ */

/* The library's own definitions, not an executable's stand-in addresses. */
void *library_symbol(const char *name)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&base_port_create), &info) == 0)
        return nullptr;
    void *library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        return nullptr;
    void *symbol = dlsym(library, name);
    dlclose(library);
    return symbol;
}

TEST(ModuleProcessEvent, BothNamesAreOneFunction)
{
    void *upstream = library_symbol("base_module_process_upstream_event");
    ASSERT_NE(upstream, nullptr);
    EXPECT_EQ(upstream, library_symbol("base_module_process_downstream_event"));
}

using ProcessFn = int32_t (*)(nyx_module *, nyx_port *, nyx_event *);

class ModuleProcessForwards : public ModuleFixture,
                              public ::testing::WithParamInterface<ProcessFn> {};

/* The module argument is not read: a pointer to nothing is as good as M. */
TEST_P(ModuleProcessForwards, AsFwdToIntlinksIgnoringTheModule)
{
    ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA));
    nyx_module *no_module = reinterpret_cast<nyx_module *>(uintptr_t{1});
    nyx_event event{};
    event.type = 1;
    event.identity = kA;
    event.direction = NYX_EVENT_UPSTREAM;

    EXPECT_EQ(GetParam()(no_module, src0, &event), 0);
    EXPECT_EQ(received_texts(up), texts{event_text(1, kA, NYX_EVENT_UPSTREAM, 0)});
    up.set_event_result(NYX_FALSE);
    EXPECT_EQ(GetParam()(h.module(), src0, &event), -1);
    EXPECT_TRUE(log.lines().empty());
    event.identity = kUnheld;
    EXPECT_EQ(GetParam()(nullptr, src0, &event), -1);
    EXPECT_EQ(log.lines(), lines{kFwdFailed});
}

INSTANTIATE_TEST_SUITE_P(, ModuleProcessForwards,
                         ::testing::Values(&base_module_process_upstream_event,
                                           &base_module_process_downstream_event),
                         [](const ::testing::TestParamInfo<ProcessFn> &row) {
                             return std::string(row.index == 0 ? "upstream" : "downstream");
                         });

} // namespace
