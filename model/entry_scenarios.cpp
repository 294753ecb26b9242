/* The scenarios of the exported entries and of the answers a divert gets:
 * the exported divert, acknowledgement and forward beside a release, events
 * sent the wrong way and entries refused at the wrong port beside a peer
 * and a stream going, acknowledgements by event merging different dirty
 * flags, a record dropped by the drain while it still owes, and
 * acknowledgements refused beside the sink port's parting. */
#include "scenario_fixture.h"

namespace scenario {
namespace {

/* An acknowledgement of frame 1 at a source port through the exported
 * entry, as a derived module's wrapper hands it on. */
int32_t exported_ack(int port, int32_t dirty)
{
    nyx_buf_divert_ack payload{};
    payload.frame_id = 1;
    payload.buf_dirty = dirty;
    nyx_event event = ack_event(kX, &payload);
    const int32_t answered = base_port_handle_buf_divert_ack(current->port[port], &event);
    RL_ASSERT(event.identity == kX);
    return answered;
}

/* The same through the source port's event function. */
nyx_boolean ack_with_dirty(int port, int32_t dirty)
{
    nyx_buf_divert_ack payload{};
    payload.frame_id = 1;
    payload.buf_dirty = dirty;
    nyx_event event = ack_event(kX, &payload);
    return current->port[port]->event_func(current->port[port], &event);
}

/* S links A and B; A's receiver answers in place, B's later. Thread 0
 * diverts through the exported entry; thread 1 forwards through the
 * module's exported entry and then hands B's acknowledgement to the
 * exported one; thread 2 releases B's X. Every walk reaches what stayed
 * linked; the buffer is answered in place when B was never sent to, and
 * otherwise once: in place (B's answer counted during the sends, A's
 * settled last), upstream, or dropped by the drain (B's acknowledgement is
 * refused while the record is not yet listed, and given again at the end,
 * or once B's slot is gone, when the record waits for the drain). */
struct ExportedEntriesUnderRelease : Scenario<ExportedEntriesUnderRelease, 3> {
    int answered = -1;
    int32_t acked = 1;

    void before()
    {
        Scenario::before();
        RL_ASSERT(link(kB, kX));
        answers_later = kB;
    }
    void thread(unsigned index)
    {
        if (index == 0) {
            begin_walk();
            nyx_buf_divert payload{};
            payload.frame_id = 1;
            nyx_event event = divert_event(kX, &payload);
            RL_ASSERT(base_port_handle_buf_divert(module.sink(), &event) == 0);
            RL_ASSERT(event.identity == kX);
            end_walk(1u << identity_index(kX));
            answered = payload.acked_in_place;
        } else if (index == 1) {
            begin_walk();
            nyx_event event{};
            event.type = 1;
            event.identity = kX;
            event.direction = NYX_EVENT_DOWNSTREAM;
            RL_ASSERT(base_module_process_downstream_event(module.made, module.sink(), &event) ==
                      0);
            end_walk(1u << identity_index(kX));
            acked = exported_ack(kB, 0);
        } else {
            RL_ASSERT(release(kB, kX));
        }
    }
    void after()
    {
        if (diverts_sent[kB] == 0)
            RL_ASSERT(answered == 1);
        if (acked != 0 && module.sink()->port_private->pending_ack_count != 0)
            acked = exported_ack(kB, 0); /* -1 once B's slot is gone */
        RL_ASSERT(acks_upstream <= (acked == 0 ? 1 : 0));
        Scenario::after();
        const int dropped = logged(orvid::log_lines::kUnreservePendingAckDropped);
        if (diverts_sent[kB] == 1)
            RL_ASSERT((answered == 1 ? 1 : 0) + acks_upstream + dropped == 1);
    }
};

/* An event of the wrong direction at each kind of port, and the entries
 * handed what they refuse, on two threads while a third parts A from its
 * peer, joins it again and releases A's X: an upstream event at S and a
 * downstream one at A go back out to the port's own peer (answered FALSE
 * when A has none then), a divert at A and a divert entry given another
 * module event are refused, as is the acknowledgement entry given a
 * divert; nothing is listed or sent across the module but an upstream
 * event at A, sent on out of S while A's slot stands and failing once it
 * is gone. */
struct WrongWayAndRefusedEntries : Scenario<WrongWayAndRefusedEntries, 3> {
    nyx_boolean back_out_of_a = NYX_FALSE;
    nyx_boolean upstream_at_a = NYX_FALSE;

    void thread(unsigned index)
    {
        if (index == 0) {
            RL_ASSERT(sink_event(&wrong_way(NYX_EVENT_UPSTREAM)) == NYX_TRUE);
            back_out_of_a =
                module.port[kA]->event_func(module.port[kA], &wrong_way(NYX_EVENT_DOWNSTREAM));
        } else if (index == 1) {
            nyx_buf_divert divert{};
            nyx_event at_source = divert_event(kX, &divert);
            RL_ASSERT(base_port_handle_buf_divert(module.port[kA], &at_source) == -1);
            nyx_event other_event = divert_event(kX, &divert);
            other_event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT_ACK;
            RL_ASSERT(base_port_handle_buf_divert(module.sink(), &other_event) == -1);
            nyx_event not_an_ack = divert_event(kX, &divert);
            RL_ASSERT(base_port_handle_buf_divert_ack(module.port[kA], &not_an_ack) == -1);
            nyx_event upstream{};
            upstream.type = 1;
            upstream.identity = kX;
            upstream.direction = NYX_EVENT_UPSTREAM;
            upstream_at_a = module.port[kA]->event_func(module.port[kA], &upstream);
        } else {
            part_and_join_a();
            RL_ASSERT(release(kA, kX));
        }
    }
    nyx_event &wrong_way(int32_t direction)
    {
        nyx_event &event = events[thread_index()][direction];
        event = nyx_event{};
        event.type = kWrongWayType;
        event.identity = kX;
        event.direction = direction;
        return event;
    }
    void part_and_join_a()
    {
        nyx_port *a = module.port[kA];
        a->ext_unlink_func(nullptr, a, module.peer[kA]);
        RL_ASSERT(a->ext_link_func(nullptr, a, module.peer[kA]) == NYX_TRUE);
    }
    void after()
    {
        RL_ASSERT(logged(orvid::log_lines::kSinkEventWrongDirection) == 1);
        RL_ASSERT(logged(orvid::log_lines::kSrcEventWrongDirection) == 1);
        RL_ASSERT(sent_back[kS] == 1);
        RL_ASSERT(model::sends_asked(module.sink()) == 1 + forwarded_upstream);
        RL_ASSERT(model::sends_asked(module.port[kA]) == 1);
        RL_ASSERT(sent_back[kA] == (back_out_of_a == NYX_TRUE ? 1 : 0));
        RL_ASSERT(logged(orvid::log_lines::kDivertAtSourcePort) == 1);
        RL_ASSERT(logged(orvid::log_lines::kDivertNotADivert) == 1);
        RL_ASSERT(logged(orvid::log_lines::kAckNotAnAck) == 1);
        /* Sent on out of S while A's slot stood; failed once it was gone
         * (or answered as an empty traverse between its links' going and
         * the slot's, nothing sent). */
        RL_ASSERT(forwarded_upstream <= 1);
        const bool failed = logged(orvid::log_lines::kSrcEventForwardFailed) == 1;
        RL_ASSERT((upstream_at_a == NYX_TRUE) == !failed);
        if (failed)
            RL_ASSERT(forwarded_upstream == 0 && logged(orvid::log_lines::kForwardNoSlot) == 1);
        for (nyx_port *port : module.port)
            RL_ASSERT(port->port_private->pending_ack_count == 0);
        Scenario::after();
    }

    nyx_event events[orvid::kModelThreads][2];
};

/* S links A and B, both answering later; A's acknowledgement reports the
 * buffer dirty and B's clean, each on a thread of its own while the divert
 * runs. The first counted leaves the record owing (nothing goes upstream),
 * the last sends the one acknowledgement upstream, dirty whichever came
 * last; one that arrives before the record is listed is refused and given
 * again at the end. */
struct DirtyMergedByEvent : Scenario<DirtyMergedByEvent, 3> {
    nyx_boolean acked[kPorts] = {};

    void before()
    {
        Scenario::before();
        RL_ASSERT(link(kB, kX));
        answer = Answer::later;
    }
    void thread(unsigned index)
    {
        if (index == 0)
            RL_ASSERT(divert(kX, 1) == 0);
        else if (index == 1)
            acked[kA] = ack_with_dirty(kA, 1);
        else
            acked[kB] = ack_with_dirty(kB, 0);
    }
    void after()
    {
        RL_ASSERT(diverts_sent[kA] == 1 && diverts_sent[kB] == 1);
        RL_ASSERT(acks_upstream <= 1);
        for (int port : {kA, kB}) {
            if (acked[port] != NYX_TRUE)
                RL_ASSERT(ack_with_dirty(port, port == kA ? 1 : 0) == NYX_TRUE);
        }
        RL_ASSERT(logged(orvid::log_lines::kAckNotPending) ==
                  (acked[kA] != NYX_TRUE ? 1 : 0) + (acked[kB] != NYX_TRUE ? 1 : 0));
        RL_ASSERT(acks_upstream == 1 && upstream_dirty == 1);
        RL_ASSERT(module.sink()->port_private->pending_ack_count == 0);
        Scenario::after();
    }
};

/* S links A and B; A's receiver answers in place and dirty, B's later,
 * while S's X is released (its drain) and a forward walks: a record the
 * drain takes, before or after the divert has settled A's answer, leaves
 * the buffer unacknowledged and clean to the caller, for B's answer will
 * never come; a divert that finds the streams gone answers in place with
 * nothing sent, and one that read no link leaves the words as they came. */
struct DroppedWhileOwing : Scenario<DroppedWhileOwing, 3> {
    int answered = -1;

    void before()
    {
        Scenario::before();
        RL_ASSERT(link(kB, kX));
        answers_later = kB;
        in_place_dirty = true;
    }
    void thread(unsigned index)
    {
        if (index == 0)
            answered = divert(kX, 1);
        else if (index == 1)
            RL_ASSERT(release(kS, kX));
        else
            forward(kX);
    }
    void after()
    {
        const int sent = diverts_sent[kA] + diverts_sent[kB];
        const int dropped = logged(orvid::log_lines::kUnreservePendingAckDropped);
        if (sent == 0) {
            RL_ASSERT(dropped == 0 && divert_dirty == 0);
        } else {
            RL_ASSERT(diverts_sent[kB] == 1 && dropped == 1);
            RL_ASSERT(answered == 0 && divert_dirty == 0);
        }
        Scenario::after();
    }
};

/* S links A and B, both answering later. Thread 0 diverts; thread 1 gives
 * A's acknowledgement twice; thread 2 gives B's and parts S from its peer.
 * Each answer counts once: a second one from the same port is refused
 * (the record no longer awaits it, or is gone), as is one given before the
 * record is listed (given again at the end). The last one counted goes
 * upstream, or finds S without a peer and is refused there, the record
 * done with all the same. */
struct AnswersRefusedBesideParting : Scenario<AnswersRefusedBesideParting, 3> {
    int counted[kPorts] = {}; /* answers counted off the record, by the port given at */
    int refused = 0;          /* answers refused, by all threads */

    void before()
    {
        Scenario::before();
        RL_ASSERT(link(kB, kX));
        answer = Answer::later;
    }
    /* An answer refused upstream was counted all the same; only the one
     * completing the record goes upstream, so no other thread's can log
     * that line meanwhile. */
    void give(int port)
    {
        const int upstream_refused = logged(orvid::log_lines::kAckUpstreamRefused);
        if (acknowledge(port, kX, 1) == NYX_TRUE ||
            logged(orvid::log_lines::kAckUpstreamRefused) != upstream_refused)
            counted[port]++;
        else
            refused++;
    }
    void thread(unsigned index)
    {
        if (index == 0) {
            RL_ASSERT(divert(kX, 1) == 0);
        } else if (index == 1) {
            give(kA);
            give(kA);
        } else {
            give(kB);
            module.sink()->ext_unlink_func(nullptr, module.sink(), module.peer[kS]);
        }
    }
    void after()
    {
        base_port_private *sink = module.sink()->port_private;
        for (int port : {kA, kB}) {
            if (sink->pending_ack_count != 0)
                give(port);
        }
        RL_ASSERT(sink->pending_ack_count == 0);
        RL_ASSERT(counted[kA] == 1 && counted[kB] == 1);
        RL_ASSERT(acks_upstream + logged(orvid::log_lines::kAckUpstreamRefused) == 1);
        RL_ASSERT(refused == logged(orvid::log_lines::kAckNotPending) +
                                 logged(orvid::log_lines::kAckNotAwaited));
        Scenario::after();
    }
};

const Run kRuns[] = {
    {"the exported divert, forward and acknowledgement beside a release",
     simulate<ExportedEntriesUnderRelease>, 2, 0},
    {"events sent the wrong way and entries refused at the wrong port, beside a peer and a "
     "stream going",
     simulate<WrongWayAndRefusedEntries>, 2, 0},
    {"acknowledgements by event with different dirty flags racing their divert",
     simulate<DirtyMergedByEvent>, 2, 0},
    {"a record dropped by the drain while it owes, beside its divert's settling and a walk",
     simulate<DroppedWhileOwing>, 2, 0},
    {"acknowledgements refused (given twice, or before their record) and the last one's send "
     "upstream refused, beside the sink port's parting",
     simulate<AnswersRefusedBesideParting>, 2, 0},
};

} // namespace

Runs entry_runs() { return {kRuns, static_cast<int>(sizeof kRuns / sizeof kRuns[0])}; }

} // namespace scenario
