/* Scenarios of the model check: threads that deliver events at a module's
 * ports the way the host and the derived modules do (forwarding, diverting,
 * acknowledging) while others reserve, link and release streams and link
 * and unlink peers on the same ports, run by Relacy's context-bound and
 * random schedulers. Besides what Relacy reports by itself (a data race, a
 * node read after it was freed, a deadlock), every scenario checks what
 * must not happen and what must:
 *  - no port's peer receives an identity the port was never linked for, and
 *    no walk sends out of one port twice;
 *  - a walk during which a port's link for the identity stayed as it was
 *    (no reservation, release or peer change under way at either end)
 *    reaches that port's peer exactly when it was linked and had a peer;
 *  - once every thread is done, no marked node and no walk is left, the
 *    links are exactly what the operations left (a forward reaches every
 *    linked port and no other), and after the tear-down no list node, no
 *    pending-ack record and no port record is left, none freed twice. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/host_list.h"
#include "common/host_traverse.h"
#include "common/log_lines.h"
#include "common/port_internal.h"
#include "event/arrivals.h"
#include "model_host.h"

namespace {

constexpr uint32_t kX = 0x101;
constexpr uint32_t kY = 0x202;
constexpr int kIdentities = 2;

/* Ports by index: S, the sink port, then the source ports A, B and C. */
enum PortIndex { kS, kA, kB, kC, kPorts };

int identity_index(uint32_t identity) { return identity == kX ? 0 : 1; }

/* One module and the neighbours its ports are joined to (host ports
 * without a private record). */
struct Module {
    nyx_module record{};
    nyx_port *port[kPorts] = {};
    nyx_port *peer[kPorts] = {};
    nyx_stream_info info[kIdentities] = {{kX, 0}, {kY, 0}};

    nyx_port *sink() const { return port[kS]; }

    void build()
    {
        static const char *const names[kPorts] = {"S", "A", "B", "C"};
        static const char *const peer_names[kPorts] = {"PS", "PA", "PB", "PC"};
        for (int i = 0; i < kPorts; i++) {
            const int32_t direction = i == kS ? NYX_PORT_SINK : NYX_PORT_SRC;
            port[i] = base_port_create(names[i], direction);
            peer[i] = nyx_port_create(peer_names[i],
                                      direction == NYX_PORT_SINK ? NYX_PORT_SRC : NYX_PORT_SINK);
            port[i]->parent_list = nyx_list_append(nullptr, &record, nullptr, nullptr);
            RL_ASSERT(port[i]->ext_link_func(nullptr, port[i], peer[i]) == NYX_TRUE);
        }
        record.sink_ports = nyx_list_append(nullptr, port[kS], nullptr, nullptr);
        for (int i = kA; i < kPorts; i++)
            record.src_ports = nyx_list_append(record.src_ports, port[i], nullptr, nullptr);
    }

    nyx_stream_info *stream(uint32_t identity) { return &info[identity_index(identity)]; }

    /* Releases what is left, source ports first, unlinks the peers, and
     * takes it all down: no node, no record and no atomic of a port may be
     * left. */
    void tear_down()
    {
        for (int i = kPorts - 1; i >= 0; i--) {
            for (uint32_t identity : {kX, kY}) {
                if (base_port_get_stream_data(port[i], identity) != nullptr)
                    RL_ASSERT(port[i]->check_caps_unreserve(port[i], identity) == NYX_TRUE);
            }
        }
        RL_ASSERT(sink()->port_private->pending_ack_count == 0);
        for (int i = 0; i < kPorts; i++) {
            while (port[i]->refcount > 0)
                port[i]->ext_unlink_func(nullptr, port[i], port[i]->peer);
            nyx_list_free_list(port[i]->parent_list);
            RL_ASSERT(base_port_destroy(port[i]) == 0);
            nyx_port_destroy(port[i]);
            nyx_port_destroy(peer[i]);
        }
        nyx_list_free_list(record.sink_ports);
        nyx_list_free_list(record.src_ports);
        RL_ASSERT(model::live_nodes() == 0);
        RL_ASSERT(orvid::live_atomics == 0);
        model::end_iteration();
    }
};

int index_of(const Module &module, const nyx_port *port)
{
    for (int i = 0; i < kPorts; i++) {
        if (module.port[i] == port)
            return i;
    }
    RL_ASSERT(false);
    return -1;
}

/* What the operations on one source port's link for one identity did:
 * changes counts their beginnings (ones) and their ends (thousands), so
 * that one is under way while the two differ; linked is what the last one
 * left. */
constexpr int kChangeBegun = 1;
constexpr int kChangeEnded = 1000;
struct LinkWatch {
    rl::atomic<int> changes;
    rl::atomic<bool> linked;
};

/* How the receivers answer a divert. */
enum class Answer { in_place, later };

/* What one thread's walk started from and what it did. */
struct WalkRecord {
    bool active = false;
    int changes[kPorts][kIdentities] = {};
    bool linked[kPorts][kIdentities] = {};
    int sent[kPorts] = {}; /* sends out of each port, S's are acknowledgements upstream */
};

/* The scenario running. */
Module *current = nullptr;
LinkWatch (*watches)[kIdentities] = nullptr; /* by port and identity */
uint32_t allowed[kPorts];                    /* bit identity_index: identities a port may carry */
Answer answer = Answer::in_place;
WalkRecord walks[orvid::kModelThreads];
int laps_left[orvid::kModelThreads]; /* of a ring bringing the event back to S */
bool ring_answers_true = false;      /* whatever S answered the event coming back */
int diverts_sent[kPorts];            /* every divert sent out of a port, by all threads */
int acks_upstream = 0;               /* acknowledgements sent out of S, by all threads */
void (*divert_at_a)() = nullptr;     /* run inside every divert's send out of A */
int answers_later = -1;              /* a port whose receiver answers later, whatever answer says */
bool in_place_dirty = false;         /* receivers answering in place report the buffer dirty */
int divert_dirty = -1;               /* the last divert's buf_dirty, as its caller read it */
int upstream_dirty = -1;             /* the last acknowledgement upstream's buf_dirty */

unsigned thread_index() { return rl::ctx().current_thread(); }

void changing(int port, uint32_t identity)
{
    watches[port][identity_index(identity)].changes($).fetch_add(kChangeBegun, rl::mo_seq_cst);
}

void changed(int port, uint32_t identity, bool linked)
{
    watches[port][identity_index(identity)].linked($).store(linked, rl::mo_seq_cst);
    watches[port][identity_index(identity)].changes($).fetch_add(kChangeEnded, rl::mo_seq_cst);
}

/* A source port reserving a stream, which links it to S when S holds it. */
bool link(int port, uint32_t identity)
{
    changing(port, identity);
    nyx_port *source = current->port[port];
    const bool reserved =
        source->check_caps_reserve(source, nullptr, current->stream(identity)) == NYX_TRUE;
    changed(port, identity, reserved);
    return reserved;
}

/* A source port releasing a stream, or S releasing it (which unlinks every
 * source port linked for it). */
bool release(int port, uint32_t identity)
{
    for (int i = kA; i < kPorts; i++) {
        if (port == kS || port == i)
            changing(i, identity);
    }
    nyx_port *released = current->port[port];
    const bool done = released->check_caps_unreserve(released, identity) == NYX_TRUE;
    for (int i = kA; i < kPorts; i++) {
        if (port == kS || port == i)
            changed(i, identity, false);
    }
    return done;
}

/* A source port's slot linked again to S by the exported call, as a
 * module that relinks its ports does. */
bool relink(int port, uint32_t identity)
{
    changing(port, identity);
    const bool linked = base_port_int_link(current->port[port], current->sink(), identity) == 0;
    changed(port, identity, linked);
    return linked;
}

void begin_walk()
{
    WalkRecord &walk = walks[thread_index()];
    walk = WalkRecord{};
    walk.active = true;
    for (int i = kA; i < kPorts; i++) {
        for (int k = 0; k < kIdentities; k++) {
            walk.changes[i][k] = watches[i][k].changes($).load(rl::mo_seq_cst);
            walk.linked[i][k] = watches[i][k].linked($).load(rl::mo_seq_cst);
        }
    }
}

/* Whether the port's link for identity stayed as it was through the walk;
 * *linked is what it was. */
bool stayed(const WalkRecord &walk, int port, int identity, bool *linked)
{
    *linked = walk.linked[port][identity];
    const int changes = walk.changes[port][identity];
    return changes % kChangeEnded == changes / kChangeEnded &&
           watches[port][identity].changes($).load(rl::mo_seq_cst) == walk.changes[port][identity];
}

/* A forward of one identity reaches each port linked for it, a divert each
 * port linked for any identity; both once. identities: the bits of the
 * identities that count. */
void end_walk(unsigned identities)
{
    WalkRecord &walk = walks[thread_index()];
    walk.active = false;
    for (int i = kA; i < kPorts; i++) {
        RL_ASSERT(walk.sent[i] <= 1);
        bool stayed_linked = false;  /* for one identity at least */
        bool stayed_unlinked = true; /* for every one */
        for (int k = 0; k < kIdentities; k++) {
            if ((identities & (1u << k)) == 0)
                continue;
            bool linked = false;
            const bool kept = stayed(walk, i, k, &linked);
            stayed_linked = stayed_linked || (kept && linked);
            stayed_unlinked = stayed_unlinked && kept && !linked;
        }
        if (stayed_linked)
            RL_ASSERT(walk.sent[i] == 1);
        if (stayed_unlinked)
            RL_ASSERT(walk.sent[i] == 0);
    }
}

nyx_boolean ring_back(nyx_event *event);

/* S's event function, as the host calls it. */
nyx_boolean sink_event(nyx_event *event)
{
    return current->sink()->event_func(current->sink(), event);
}

/* The host's send to a port's peer, as the scenario's receivers take it. */
nyx_boolean check_send(nyx_port *port, nyx_port *, nyx_event *event)
{
    const int index = index_of(*current, port);
    WalkRecord &walk = walks[thread_index()];
    if (walk.active)
        walk.sent[index]++;
    if (index == kS) {
        /* Only the last acknowledgement goes out of S, upstream. */
        RL_ASSERT(event->module_event_type == NYX_MODULE_EVENT_BUF_DIVERT_ACK);
        acks_upstream++;
        upstream_dirty = static_cast<nyx_buf_divert_ack *>(event->module_event_data)->buf_dirty;
        return NYX_TRUE;
    }
    RL_ASSERT((allowed[index] & (1u << identity_index(event->identity))) != 0);
    if (event->type == NYX_EVENT_TYPE_MODULE &&
        event->module_event_type == NYX_MODULE_EVENT_BUF_DIVERT) {
        diverts_sent[index]++;
        auto *divert = static_cast<nyx_buf_divert *>(event->module_event_data);
        const bool in_place = answer == Answer::in_place && index != answers_later;
        divert->acked_in_place = in_place ? 1 : 0;
        divert->buf_dirty = in_place && in_place_dirty ? 1 : 0;
        if (index == kA && divert_at_a != nullptr)
            divert_at_a();
        return NYX_TRUE;
    }
    if ((index == kA || index == kB) && laps_left[thread_index()] > 0)
        return ring_back(event);
    return NYX_TRUE;
}

/* The ring of modules past A's (or B's) peer brings the same event back to
 * S. */
nyx_boolean ring_back(nyx_event *event)
{
    laps_left[thread_index()]--;
    const nyx_boolean answered = sink_event(event);
    return ring_answers_true ? NYX_TRUE : answered;
}

nyx_boolean forward(uint32_t identity)
{
    begin_walk();
    nyx_event event{};
    event.type = 1;
    event.identity = identity;
    event.direction = NYX_EVENT_DOWNSTREAM;
    const nyx_boolean result = sink_event(&event);
    end_walk(1u << identity_index(identity));
    return result;
}

/* A divert at S; gives the payload's answer (acked_in_place). */
int divert(uint32_t identity, int32_t frame)
{
    begin_walk();
    nyx_buf_divert payload{};
    payload.frame_id = frame;
    nyx_event event{};
    event.type = NYX_EVENT_TYPE_MODULE;
    event.identity = identity;
    event.direction = NYX_EVENT_DOWNSTREAM;
    event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT;
    event.module_event_data = &payload;
    RL_ASSERT(sink_event(&event) == NYX_TRUE);
    RL_ASSERT(event.identity == identity);
    end_walk((1u << kIdentities) - 1);
    divert_dirty = payload.buf_dirty;
    return payload.acked_in_place;
}

/* An acknowledgement by event arriving at a source port. */
nyx_boolean acknowledge(int port, uint32_t identity, int32_t frame)
{
    nyx_buf_divert_ack payload{};
    payload.frame_id = frame;
    nyx_event event{};
    event.type = NYX_EVENT_TYPE_MODULE;
    event.identity = identity;
    event.direction = NYX_EVENT_UPSTREAM;
    event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT_ACK;
    event.module_event_data = &payload;
    const nyx_boolean result = current->port[port]->event_func(current->port[port], &event);
    RL_ASSERT(event.identity == identity);
    return result;
}

/* Once every thread is done, before any forward of the end check: no walk
 * counts itself on a table, none is left retired or reclaiming, each held
 * slot publishes one live table of its identity and each live table is
 * published by one slot, whose standing links are its host list in order,
 * as long as its count. */
void check_tables(const Module &module)
{
    using namespace orvid;
    for (nyx_port *each : module.port) {
        port_internal *internal = internal_of(each);
        const base_port_private *priv = each->port_private;
        int published_by[kLinkTables] = {};
        for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
            const base_port_stream_data &slot = priv->streams[i];
            LinkTable *published = load(&internal->slot_table[i], Order::relaxed);
            RL_ASSERT((published != nullptr) == (slot.stream_info != nullptr));
            if (published == nullptr)
                continue;
            const auto number = published - internal->tables;
            RL_ASSERT(number >= 0 && number < static_cast<long>(kLinkTables));
            published_by[number]++;
            LinkTable &table = *published;
            RL_ASSERT(table.identity.get() == slot.stream_info->identity);
            RL_ASSERT(load(&internal->slot_identity[i], Order::relaxed) == table.identity.get());
            const nyx_list *node = slot.int_link_list;
            int32_t standing = 0;
            const uint32_t length = extent_length(load(&table.extent, Order::relaxed));
            for (uint32_t k = 0; k < length; k++) {
                if (load(&table.entries.get()[k].removed_at, Order::relaxed) != 0)
                    continue;
                RL_ASSERT(node != nullptr);
                RL_ASSERT(node->data == load(&table.entries.get()[k].port, Order::relaxed));
                node = list_next(node);
                standing++;
            }
            RL_ASSERT(node == nullptr);
            RL_ASSERT(standing == slot.int_link_count);
        }
        for (uint32_t t = 0; t < kLinkTables; t++) {
            const uint32_t state = load(&internal->tables[t].state, Order::relaxed);
            RL_ASSERT(state / kTableWalk == 0);
            RL_ASSERT(state == (published_by[t] == 1 ? kTableLive : kTableFree));
            RL_ASSERT(published_by[t] <= 1);
        }
    }
}

/* The receivers of the forwards that check_links makes. */
bool reached[kPorts];

nyx_boolean record_reached(nyx_port *port, nyx_port *, nyx_event *)
{
    reached[index_of(*current, port)] = true;
    return NYX_TRUE;
}

/* Once every thread is done: for each identity S holds, a forward at S
 * reaches exactly the source ports that hold it (each linked to S when it
 * reserved), and S's list and count name exactly those. */
void check_links(Module &module)
{
    model::set_send_hook(record_reached);
    for (uint32_t identity : {kX, kY}) {
        const base_port_stream_data *slot = base_port_get_stream_data(module.sink(), identity);
        if (slot == nullptr)
            continue;
        int32_t holding = 0;
        for (bool &each : reached)
            each = false;
        nyx_event event{};
        event.type = 1;
        event.identity = identity;
        event.direction = NYX_EVENT_DOWNSTREAM;
        RL_ASSERT(module.sink()->event_func(module.sink(), &event) == NYX_TRUE);
        for (int i = kA; i < kPorts; i++) {
            const bool holds = base_port_get_stream_data(module.port[i], identity) != nullptr;
            RL_ASSERT(reached[i] == holds);
            holding += holds ? 1 : 0;
        }
        int32_t listed = 0;
        for (nyx_list *node = slot->int_link_list; node != nullptr; node = orvid::list_next(node))
            listed++;
        RL_ASSERT(slot->int_link_count == holding);
        RL_ASSERT(listed == slot->int_link_count);
    }
}

int logged(const orvid::LogLine &line) { return model::logged(line.number); }

/* The scenarios' common frame: every port joined to its peer; S and A hold
 * X and are linked; receivers acknowledge diverts in place. */
template <typename Derived, int Threads> struct Scenario : rl::test_suite<Derived, Threads> {
    Module module;
    LinkWatch watch[kPorts][kIdentities];

    void before()
    {
        model::begin_iteration();
        /* As base_module_init learns them, before any walk. */
        RL_ASSERT(orvid::learn_host_traverse());
        module.build();
        current = &module;
        watches = watch;
        for (auto &port : watch) {
            for (LinkWatch &each : port) {
                each.changes($).store(0, rl::mo_relaxed);
                each.linked($).store(false, rl::mo_relaxed);
            }
        }
        for (uint32_t &each : allowed)
            each = 1u << identity_index(kX);
        for (WalkRecord &walk : walks)
            walk = WalkRecord{};
        for (int &laps : laps_left)
            laps = 0;
        ring_answers_true = false;
        for (int &sent : diverts_sent)
            sent = 0;
        acks_upstream = 0;
        answer = Answer::in_place;
        divert_at_a = nullptr;
        answers_later = -1;
        in_place_dirty = false;
        divert_dirty = -1;
        upstream_dirty = -1;
        model::set_send_hook(check_send);
        hold(kS, kX);
        RL_ASSERT(link(kA, kX));
    }
    void after()
    {
        check_tables(module);
        check_links(module);
        module.tear_down();
    }

    void hold(int port, uint32_t identity)
    {
        nyx_port *holder = module.port[port];
        RL_ASSERT(holder->check_caps_reserve(holder, nullptr, module.stream(identity)) == NYX_TRUE);
    }
};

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

constexpr unsigned kSwitchPointsPerIteration = 20000;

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

struct Run {
    const char *name;
    bool (*simulate)(rl::test_params &);
    unsigned context_bound; /* preemptions the exhaustive search allows */
    long random_cap;        /* at most this many random iterations; 0: no cap */
};

template <typename Test> bool simulate(rl::test_params &params)
{
    return rl::simulate<Test>(params);
}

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

/* Usage: ppbase_model_check [-x] [random iterations] [context bound]
 * [scenario] (context bound: each scenario's own when left out or -1, 0
 * for no exhaustive search; scenario numbered from 1, all when left out;
 * -x: stop at the first failing run). Exit 0 when every scenario run
 * passes under both schedulers. ORVID_MODEL_LOG=1 prints the library's log
 * lines to stderr. */
int main(int argc, char **argv)
{
    bool stop_at_failure = false;
    if (argc > 1 && std::strcmp(argv[1], "-x") == 0) {
        stop_at_failure = true;
        argc--;
        argv++;
    }
    const long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
    const int bound = argc > 2 ? std::atoi(argv[2]) : -1;
    const int only = argc > 3 ? std::atoi(argv[3]) : 0;
    int failed = 0;
    int number = 0;
    for (const Run &run : kRuns) {
        if (only != 0 && ++number != only)
            continue;
        rl::test_params bounded;
        bounded.search_type = rl::sched_bound;
        bounded.context_bound = bound < 0 ? run.context_bound : static_cast<unsigned>(bound);
        rl::test_params random;
        random.search_type = rl::sched_random;
        /* A ring of 128 nested arrivals passes more switch points than
         * Relacy's default bound, which it would take for a livelock. */
        for (rl::test_params *params : {&bounded, &random})
            params->execution_depth_limit = kSwitchPointsPerIteration;
        random.iteration_count = static_cast<rl::iteration_t>(
            run.random_cap != 0 && run.random_cap < iterations ? run.random_cap : iterations);
        for (rl::test_params *params : {&bounded, &random}) {
            if (params == &bounded && bound == 0)
                continue;
            const bool passed = run.simulate(*params);
            std::printf("%s: %s, %s scheduler, %llu iterations\n", passed ? "PASS" : "FAIL",
                        run.name, params == &bounded ? "context-bound" : "random",
                        static_cast<unsigned long long>(params->stop_iteration));
            std::fflush(stdout);
            failed += passed ? 0 : 1;
            if (!passed && stop_at_failure)
                return 1;
        }
    }
    return failed == 0 ? 0 : 1;
}
