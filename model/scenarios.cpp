/* The scenarios of the slots' walks and their changes: links, releases and
 * hand-overs under forwards and diverts, the divert's records and their
 * acknowledgements, comebacks and rings, and links that fail. */
#include "scenario_fixture.h"

namespace scenario {
namespace {

/* Two readers and one writer that links B and then releases A. */
struct ReadersAndLinkRelease : Scenario<ReadersAndLinkRelease, 3> {
    void thread(unsigned index)
    {
        if (index == 0) {
            RL_ASSERT(link(kB, kX));
            RL_ASSERT(release(kA, kX));
        } else if (index == 1) {
            forward(kX);
        } else {
            divert(kX, 1);
        }
    }
};

/* Writer 0 releases and reserves A again, writer 1 links and releases B:
 * both change S's list. */
void contend_for_sink(unsigned writer)
{
    if (writer == 0) {
        RL_ASSERT(release(kA, kX));
        RL_ASSERT(link(kA, kX));
    } else {
        RL_ASSERT(link(kB, kX));
        RL_ASSERT(release(kB, kX));
    }
}

/* One reader forwarding twice while two writers contend for S. */
struct ReaderTwiceTwoWriters : Scenario<ReaderTwiceTwoWriters, 3> {
    void thread(unsigned index)
    {
        if (index < 2) {
            contend_for_sink(index);
        } else {
            forward(kX);
            forward(kX);
        }
    }
};

/* Two readers (a forward and a divert) with the same two writers. */
struct TwoReadersTwoWriters : Scenario<TwoReadersTwoWriters, 4> {
    void thread(unsigned index)
    {
        if (index < 2)
            contend_for_sink(index);
        else if (index == 2)
            forward(kX);
        else
            divert(kX, 1);
    }
};

/* S's one slot handed from X (linked to A) to Y (linked to B) while readers
 * forward and divert X at S: A must never receive Y, nor B X. */
struct SlotHandedOver : Scenario<SlotHandedOver, 3> {
    void before()
    {
        Scenario::before();
        allowed[kB] = 1u << identity_index(kY);
    }
    void thread(unsigned index)
    {
        if (index == 0) {
            RL_ASSERT(release(kS, kX));
            hold(kS, kY);
            RL_ASSERT(link(kB, kY));
        } else if (index == 1) {
            forward(kX);
        } else {
            divert(kX, 1);
        }
    }
};

/* S's slot handed from X to Y with no link made for Y, while readers look
 * for Y: a reading that took Y from the slot with X's links would send Y to
 * A. (A relaxed store of the identity would allow that reading, but the
 * hand-over moves the slot count four times and Relacy lets a load read at
 * most two stores back, so no scenario reaches it.) */
struct SlotChangedOnce : Scenario<SlotChangedOnce, 3> {
    void thread(unsigned index)
    {
        if (index == 0) {
            RL_ASSERT(release(kS, kX));
            hold(kS, kY);
        } else {
            nyx_event event{};
            event.type = 1;
            event.identity = kY;
            event.direction = NYX_EVENT_DOWNSTREAM;
            sink_event(&event);
        }
    }
};

/* S links A, B and C for X; B is released while a forward and a divert
 * walk the list: A and C are reached all the same. */
struct ThreeSourcesOneReleased : Scenario<ThreeSourcesOneReleased, 3> {
    void before()
    {
        Scenario::before();
        RL_ASSERT(link(kB, kX));
        RL_ASSERT(link(kC, kX));
    }
    void thread(unsigned index)
    {
        if (index == 0)
            RL_ASSERT(release(kB, kX));
        else if (index == 1)
            forward(kX);
        else
            divert(kX, 1);
    }
};

/* Both ends of S's link to A released at once, with a forward at S. */
struct BothEndsReleased : Scenario<BothEndsReleased, 3> {
    void thread(unsigned index)
    {
        if (index == 0)
            RL_ASSERT(release(kA, kX));
        else if (index == 1)
            RL_ASSERT(release(kS, kX));
        else
            forward(kX);
    }
    void after()
    {
        RL_ASSERT(base_port_get_stream_data(module.sink(), kX) == nullptr);
        RL_ASSERT(base_port_get_stream_data(module.port[kA], kX) == nullptr);
        Scenario::after();
    }
};

/* S holds X and Y, both linked: A for both, B for Y. A divert at S while
 * A's X goes: its sends and its record's count come from one reading of
 * both slots, A reached once under either identity, B under Y. */
struct TwoIdentitiesUnderDivert : Scenario<TwoIdentitiesUnderDivert, 3> {
    void before()
    {
        Scenario::before();
        hold(kS, kY);
        RL_ASSERT(link(kA, kY));
        RL_ASSERT(link(kB, kY));
        allowed[kA] |= 1u << identity_index(kY);
        allowed[kB] = 1u << identity_index(kY);
        answer = Answer::later;
    }
    void thread(unsigned index)
    {
        if (index == 0) {
            RL_ASSERT(release(kA, kX));
        } else if (index == 1) {
            RL_ASSERT(divert(kX, 1) == 0);
        } else {
            forward(kY);
        }
    }
    void after()
    {
        /* One record, owing one answer per send made. */
        const base_port_private *sink = module.sink()->port_private;
        RL_ASSERT(sink->pending_ack_count == 1);
        const auto *record = static_cast<const base_pending_ack *>(sink->pending_acks->data);
        RL_ASSERT(record->ack_count == diverts_sent[kA] + diverts_sent[kB]);
        RL_ASSERT(diverts_sent[kA] == 1 && diverts_sent[kB] == 1);
        Scenario::after();
    }
};

/* A divert at S owes A's answer; the acknowledgement arrives by event at A
 * while A's link is released: it goes upstream once and the record goes, or
 * it finds no link and the record stays for the drain. */
struct AckWhileLinkReleased : Scenario<AckWhileLinkReleased, 2> {
    nyx_boolean acked = NYX_FALSE;

    void before()
    {
        Scenario::before();
        answer = Answer::later;
        RL_ASSERT(divert(kX, 1) == 0);
        RL_ASSERT(module.sink()->port_private->pending_ack_count == 1);
        acks_upstream = 0;
    }
    void thread(unsigned index)
    {
        if (index == 0)
            RL_ASSERT(release(kA, kX));
        else
            acked = acknowledge(kA, kX, 1);
    }
    void after()
    {
        const int32_t pending = module.sink()->port_private->pending_ack_count;
        RL_ASSERT(acks_upstream == (acked == NYX_TRUE ? 1 : 0));
        RL_ASSERT(pending == 1 - acks_upstream);
        if (acked != NYX_TRUE)
            RL_ASSERT(logged(orvid::log_lines::kAckNoSlot) +
                          logged(orvid::log_lines::kAckNoLinkedSink) ==
                      1);
        Scenario::after();
    }
};

/* A divert whose receiver answers later settles its record without the lock
 * while an acknowledgement by event at A completes it and S's release drains
 * it: the record is freed once (the tear-down's count of atomics), and the
 * buffer has exactly one outcome: acknowledged upstream, dropped by the
 * drain, or never sent (answered in place when the streams went before the
 * record was listed). */
struct HoldEndedThreeWays : Scenario<HoldEndedThreeWays, 3> {
    int answered = -1;
    nyx_boolean acked = NYX_FALSE;

    void before()
    {
        Scenario::before();
        answer = Answer::later;
    }
    void thread(unsigned index)
    {
        if (index == 0)
            answered = divert(kX, 1);
        else if (index == 1)
            acked = acknowledge(kA, kX, 1);
        else
            RL_ASSERT(release(kS, kX));
    }
    void after()
    {
        const int dropped = logged(orvid::log_lines::kUnreservePendingAckDropped);
        RL_ASSERT(answered == 0 || diverts_sent[kA] == 0);
        RL_ASSERT(acks_upstream == (acked == NYX_TRUE ? 1 : 0));
        RL_ASSERT(acks_upstream + dropped == diverts_sent[kA]);
        RL_ASSERT(module.sink()->port_private->pending_ack_count == 0);
        Scenario::after();
    }
};

/* S links A and B; A's receiver answers in place and reports the buffer
 * dirty, B's answers later, and B's acknowledgement by event arrives while
 * the divert runs and C links: before the record is listed (refused, and
 * given again at the end), before the divert settles (the divert then
 * answers in place), or after (it completes the record). Whichever, the
 * buffer is answered once, in place or upstream, with A's dirty flag merged
 * into the answer. */
struct MixedAnswersUnderAck : Scenario<MixedAnswersUnderAck, 3> {
    int answered = -1;
    nyx_boolean acked = NYX_FALSE;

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
            acked = acknowledge(kB, kX, 1);
        else
            RL_ASSERT(link(kC, kX));
    }
    void after()
    {
        RL_ASSERT(diverts_sent[kA] == 1 && diverts_sent[kB] == 1);
        RL_ASSERT(divert_dirty == (answered == 1 ? 1 : 0));
        if (module.sink()->port_private->pending_ack_count != 0) {
            RL_ASSERT(answered == 0 && acks_upstream == 0);
            RL_ASSERT(acknowledge(kB, kX, 1) == NYX_TRUE);
        }
        RL_ASSERT(module.sink()->port_private->pending_ack_count == 0);
        RL_ASSERT((answered == 1 ? 1 : 0) + acks_upstream == 1);
        if (acks_upstream == 1)
            RL_ASSERT(upstream_dirty == 1);
        Scenario::after();
    }
};

/* A divert at S while S's last stream goes: it lists its record, sends to
 * A and is drained (answered later); or it finds the streams gone when it
 * lists and answers in place, nothing sent; or it reads no link at all and,
 * as a divert to no linked port, leaves the payload's words as the caller
 * set them (0 here), nothing sent and nothing owed. */
struct DivertAgainstLastRelease : Scenario<DivertAgainstLastRelease, 2> {
    int answered = -1;

    void before()
    {
        Scenario::before();
        answer = Answer::later;
    }
    void thread(unsigned index)
    {
        if (index == 0)
            answered = divert(kX, 1);
        else
            RL_ASSERT(release(kS, kX));
    }
    void after()
    {
        const int dropped = logged(orvid::log_lines::kUnreservePendingAckDropped);
        RL_ASSERT(model::sends_asked(module.port[kA]) == diverts_sent[kA]);
        RL_ASSERT(dropped == diverts_sent[kA]);
        if (answered == 1)
            RL_ASSERT(diverts_sent[kA] == 0);
        Scenario::after();
    }
};

/* A's peer unlinked and linked again while a divert at S sends out of A: a
 * send the host was asked to make owes its answer whether or not the host
 * found the peer, one skipped because A had no peer right before it owes
 * nothing, and the divert tells the caller which. */
struct PeerChangedDuringDivert : Scenario<PeerChangedDuringDivert, 2> {
    int answered = -1;

    void before()
    {
        Scenario::before();
        answer = Answer::later;
    }
    void thread(unsigned index)
    {
        if (index == 0) {
            answered = divert(kX, 1);
        } else {
            changing(kA, kX);
            module.port[kA]->ext_unlink_func(nullptr, module.port[kA], module.peer[kA]);
            RL_ASSERT(module.port[kA]->ext_link_func(nullptr, module.port[kA], module.peer[kA]) ==
                      NYX_TRUE);
            changed(kA, kX, true);
        }
    }
    void after()
    {
        const int32_t pending = module.sink()->port_private->pending_ack_count;
        const int asked = model::sends_asked(module.port[kA]);
        RL_ASSERT(asked <= 1 && diverts_sent[kA] <= asked);
        RL_ASSERT(pending == asked);
        RL_ASSERT(answered == 1 - asked);
        if (pending != 0) {
            /* The owed answer completes it, whether or not the send reached
             * the peer. */
            RL_ASSERT(acknowledge(kA, kX, 1) == NYX_TRUE);
            RL_ASSERT(acks_upstream == 1);
            RL_ASSERT(module.sink()->port_private->pending_ack_count == 0);
        }
        Scenario::after();
    }
};

/* Thread 0's event comes back round a ring to S while thread 1 delivers two
 * events of its own there: the comeback is refused on thread 0, neither of
 * thread 1's is, and every event reaches A once. */
struct ComesBackWithSecondThread : Scenario<ComesBackWithSecondThread, 2> {
    nyx_boolean first = NYX_FALSE;
    nyx_boolean second[2] = {NYX_FALSE, NYX_FALSE};

    void thread(unsigned index)
    {
        if (index == 0) {
            laps_left[0] = 2;
            first = forward(kX);
        } else {
            second[0] = forward(kX);
            second[1] = forward(kX);
        }
    }
    void after()
    {
        RL_ASSERT(laps_left[0] == 1);
        RL_ASSERT(logged(orvid::log_lines::kSinkEventComesBack) == 1);
        RL_ASSERT(second[0] == NYX_TRUE && second[1] == NYX_TRUE);
        RL_ASSERT(first == NYX_FALSE); /* the refusal is the ring's answer */
        Scenario::after();
    }
};

/* C's slot for X fills with removed links (S's X released and held again,
 * C linked again, seven times, and S's X released and held once more), so
 * that C's next link takes a compacted copy of C's table; that link then
 * fails at the host's append to S's list and C releases X, while a forward
 * walks S and B reserves. The failed link gives back C's copy and its node,
 * C's table stays as it was until the release, and B's link is made. */
struct RelinkFailsOnFullSourceTable : Scenario<RelinkFailsOnFullSourceTable, 3> {
    void before()
    {
        Scenario::before();
        RL_ASSERT(link(kC, kX));
        for (int i = 0; i < 8; i++) {
            RL_ASSERT(release(kS, kX));
            hold(kS, kX);
            RL_ASSERT(relink(kA, kX));
            if (i < 7)
                RL_ASSERT(relink(kC, kX));
        }
        model::fail_next_append_of(module.port[kC]); /* to S's list, after C's copy */
    }
    void thread(unsigned index)
    {
        if (index == 0) {
            RL_ASSERT(!relink(kC, kX));
            RL_ASSERT(release(kC, kX));
        } else if (index == 1) {
            forward(kX);
        } else {
            RL_ASSERT(link(kB, kX));
        }
    }
    void after()
    {
        RL_ASSERT(logged(orvid::log_lines::kIntLinkFailed) == 1);
        Scenario::after();
    }
};

/* S links A and B; on thread 0 both rings bring the event back to S, one
 * after the other, while thread 1 forwards at S: the second comeback is
 * refused as the first was, for leaving the first restored the chain to
 * the outer delivery, and each port is sent to once. */
struct ComesBackAfterSibling : Scenario<ComesBackAfterSibling, 2> {
    void before()
    {
        Scenario::before();
        RL_ASSERT(link(kB, kX));
        ring_answers_true = true; /* so that the forward goes on to B */
    }
    void thread(unsigned index)
    {
        if (index == 0)
            laps_left[0] = 2;
        RL_ASSERT(forward(kX) == NYX_TRUE);
    }
    void after()
    {
        RL_ASSERT(laps_left[0] == 0);
        RL_ASSERT(logged(orvid::log_lines::kSinkEventComesBack) == 2);
        Scenario::after();
    }
};

/* Copies of an event passed round a ring through S on thread 0, each a new
 * record, while thread 1 delivers at S: the chain stops the ring at the
 * nesting limit, this thread's own, whatever thread 1 does. */
int copies_delivered = 0;

nyx_boolean pass_copy(nyx_port *port, nyx_port *, nyx_event *event)
{
    if (thread_index() != 0 || port != current->port[kA])
        return NYX_TRUE;
    if (copies_delivered++ > orvid::kMaxNestedArrivals)
        return NYX_TRUE; /* the limit was not kept: stop before the stack goes */
    nyx_event copy = *event;
    return sink_event(&copy);
}

struct CopiesRoundARing : Scenario<CopiesRoundARing, 2> {
    void before()
    {
        Scenario::before();
        model::set_send_hook(pass_copy);
        copies_delivered = 0;
    }
    void thread(unsigned)
    {
        nyx_event event{};
        event.type = 1;
        event.identity = kX;
        event.direction = NYX_EVENT_DOWNSTREAM;
        sink_event(&event);
    }
    void after()
    {
        /* The outermost delivery and kMaxNestedArrivals - 1 nested ones sent
         * out of A; the next arrival was refused. */
        RL_ASSERT(copies_delivered == orvid::kMaxNestedArrivals);
        RL_ASSERT(logged(orvid::log_lines::kSinkEventTooDeep) == 1);
        Scenario::after();
    }
};

/* Walks that overlap so that no moment between the first one's hold and
 * the last one's end is free of walks, with a change between: thread 0's
 * divert 1 holds S's tables while thread 1's divert 2 begins, and ends
 * only after it; thread 2 then releases S's Y (retiring the table divert 2
 * holds, and maybe divert 1), holds Y again and relinks B; thread 0's
 * divert 3 begins after the change and holds the new table before divert
 * 2 ends. Each divert waits inside its send out of A, while it holds the
 * tables. The table retired is reclaimed by its last holder, never while
 * one holds it; and at the end no table is left retired and no walk
 * counted (the end check). */
struct OverlappingWalks : Scenario<OverlappingWalks, 3> {
    enum Step { kFirstHolds, kSecondHolds, kChanged, kThirdHolds, kSteps };
    rl::generic_event steps[kSteps];
    int diverts_begun = 0; /* by thread 0, which makes two */

    static OverlappingWalks *running;

    void before()
    {
        Scenario::before();
        hold(kS, kY);
        RL_ASSERT(link(kB, kY));
        allowed[kB] = 1u << identity_index(kY);
        for (rl::generic_event &step : steps)
            step.init(true, false, $);
        diverts_begun = 0;
        running = this;
        divert_at_a = [] { running->inside_send(); };
    }
    void wait(Step step) { steps[step].wait(false, false, $); }
    void reach(Step step) { steps[step].set($); }

    /* Inside a divert's send out of A, while it holds S's tables. */
    void inside_send()
    {
        if (thread_index() == 1) {
            reach(kSecondHolds);
            wait(kThirdHolds);
        } else if (diverts_begun == 1) {
            reach(kFirstHolds);
            wait(kSecondHolds);
        } else {
            reach(kThirdHolds);
        }
    }
    void thread(unsigned index)
    {
        if (index == 0) {
            diverts_begun = 1;
            RL_ASSERT(divert(kX, 1) == 1);
            wait(kChanged);
            diverts_begun = 2;
            RL_ASSERT(divert(kX, 3) == 1);
        } else if (index == 1) {
            wait(kFirstHolds);
            RL_ASSERT(divert(kX, 2) == 1);
        } else {
            wait(kSecondHolds);
            RL_ASSERT(release(kS, kY));
            hold(kS, kY);
            RL_ASSERT(relink(kB, kY));
            reach(kChanged);
        }
    }
    void after()
    {
        for (rl::generic_event &step : steps)
            step.deinit($);
        /* Divert 3 began after the change and reached B through the new
         * table; diverts 1 and 2 reached A, and B through the old one. */
        RL_ASSERT(diverts_sent[kA] == 3 && diverts_sent[kB] == 3);
        Scenario::after();
    }
};
OverlappingWalks *OverlappingWalks::running = nullptr;

/* S's table for X is full (A, and seven links of B made and undone), so a
 * link publishes a compacted copy and retires the full table: B relinks
 * while C's reservation fails at the host's append to S's list, after its
 * copy was taken (when it goes first), and a forward walks. The failed link
 * gives its copy back and changes nothing; B's copy replaces the full table
 * under the walk, which reaches A, and B when it stayed linked. */
struct LinkFailsOnFullTable : Scenario<LinkFailsOnFullTable, 3> {
    void before()
    {
        Scenario::before();
        for (int i = 0; i < 7; i++) {
            RL_ASSERT(link(kB, kX));
            RL_ASSERT(release(kB, kX));
        }
        const orvid::LinkTable &table = published_table(kS, kX);
        RL_ASSERT(orvid::extent_length(orvid::load(&table.extent, orvid::Order::relaxed)) ==
                  table.capacity.get());
        model::fail_next_append_of(module.port[kC]); /* to S's list, after the copy */
    }
    const orvid::LinkTable &published_table(int port, uint32_t identity)
    {
        orvid::port_internal *internal = orvid::internal_of(module.port[port]);
        const base_port_stream_data *slot = base_port_get_stream_data(module.port[port], identity);
        const auto index = static_cast<int>(slot - module.port[port]->port_private->streams);
        return *orvid::load(&internal->slot_table[index], orvid::Order::relaxed);
    }
    void thread(unsigned index)
    {
        if (index == 0)
            RL_ASSERT(link(kB, kX));
        else if (index == 1)
            link(kC, kX);
        else
            forward(kX);
    }
};

const Run kRuns[] = {
    {"two readers, one writer linking then releasing", simulate<ReadersAndLinkRelease>, 2, 0},
    {"one reader walking twice, two writers contending", simulate<ReaderTwiceTwoWriters>, 2, 0},
    /* Four threads: two preemptions would take CI minutes. */
    {"two readers, two writers", simulate<TwoReadersTwoWriters>, 1, 0},
    {"a slot handed from one identity to another under two readers", simulate<SlotHandedOver>, 2,
     0},
    {"a slot handed over under readers of the new identity", simulate<SlotChangedOnce>, 2, 0},
    {"three source ports linked, one released under two walks", simulate<ThreeSourcesOneReleased>,
     2, 0},
    {"both ends of a link released at once", simulate<BothEndsReleased>, 2, 0},
    {"a sink holding two identities, both linked, under a divert",
     simulate<TwoIdentitiesUnderDivert>, 2, 0},
    {"an acknowledgement by event while its link is released", simulate<AckWhileLinkReleased>, 3,
     0},
    {"a divert's hold ended by its settling, an acknowledgement and the drain",
     simulate<HoldEndedThreeWays>, 2, 0},
    {"a peer unlinked and linked again during a divert", simulate<PeerChangedDuringDivert>, 3, 0},
    {"an event coming back on one thread while another delivers at the port",
     simulate<ComesBackWithSecondThread>, 2, 0},
    {"copies round a ring on one thread while another delivers at the port",
     simulate<CopiesRoundARing>, 0, 2000},
    {"walks overlapping with no moment free of walks, a table retired between",
     simulate<OverlappingWalks>, 2, 0},
    {"a link failing after its copy of a full table, another link and a walk",
     simulate<LinkFailsOnFullTable>, 2, 0},
    {"two comebacks one after the other on one thread while another delivers at the port",
     simulate<ComesBackAfterSibling>, 2, 0},
    {"a divert answered in place by one receiver and later by another, whose acknowledgement "
     "races it while a third port links",
     simulate<MixedAnswersUnderAck>, 2, 0},
    {"a link failing after its copy of a full source table, a walk and a reservation",
     simulate<RelinkFailsOnFullSourceTable>, 2, 0},
    {"a divert while the sink port's last stream goes", simulate<DivertAgainstLastRelease>, 2, 0},
};

} // namespace

Runs walk_runs() { return {kRuns, static_cast<int>(sizeof kRuns / sizeof kRuns[0])}; }

} // namespace scenario
