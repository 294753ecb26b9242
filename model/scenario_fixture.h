/* The scenarios' common fixture, shared by every scenario file: the module
 * and its neighbours, the watch kept on every link, the operations and
 * deliveries the scenarios' threads make, the host's sends as the
 * scenarios' receivers take them, and the checks every scenario makes.
 * The scenarios are threads that deliver events at a module's ports the way
 * the host and the derived modules do (forwarding, diverting,
 * acknowledging) while others reserve, link and release streams and link
 * and unlink peers on the same ports, run by Relacy's context-bound and
 * random schedulers. Besides what Relacy reports by itself (a data race, a
 * node read after it was freed, a deadlock), every scenario checks what
 * must not happen and what must:
 *    (no reservation, release or peer change under way at either end)
 *    reaches that port's peer exactly when it was linked and had a peer;
 *  - once every thread is done, no marked node and no walk is left, the
 *    links are exactly what the operations left (a forward reaches every
 *    linked port and no other), and after the tear-down no list node, no
 *    pending-ack record and no port record is left, none freed twice. */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/host_list.h"
#include "common/host_traverse.h"
#include "common/log_lines.h"
#include "common/port_internal.h"
#include "common/port_record.h"
#include "event/arrivals.h"
#include "model_host.h"

namespace scenario {

inline constexpr uint32_t kX = 0x101;
inline constexpr uint32_t kY = 0x202;
inline constexpr int kIdentities = 2;

/* Ports by index: S, the sink port, then the source ports A, B and C. */
enum PortIndex { kS, kA, kB, kC, kPorts };

inline int identity_index(uint32_t identity) { return identity == kX ? 0 : 1; }

/* One module and the neighbours its ports are joined to (host ports
 * without a private record): its sink port S and its source ports A, B and
 * C, made by base_port_create (build) or kept of the sixteen that
 * base_module_init makes, the others given back (build_by_init: that costs
 * the model three times as much per iteration, so only the scenarios of
 * whole modules make theirs so). */
struct Module {
    nyx_module record{};        /* when built by hand */
    nyx_module *made = nullptr; /* when made by base_module_init */
    nyx_port *port[kPorts] = {};
    nyx_port *peer[kPorts] = {};
    nyx_stream_info info[kIdentities] = {{kX, 0}, {kY, 0}};

    nyx_port *sink() const { return port[kS]; }

    void build()
    {
        /* As base_module_init learns them, before any walk. */
        RL_ASSERT(orvid::learn_host_traverse());
        static const char *const names[kPorts] = {"S", "A", "B", "C"};
        for (int i = 0; i < kPorts; i++) {
            port[i] = base_port_create(names[i], i == kS ? NYX_PORT_SINK : NYX_PORT_SRC);
            port[i]->parent_list = nyx_list_append(nullptr, &record, nullptr, nullptr);
        }
        record.sink_ports = nyx_list_append(nullptr, port[kS], nullptr, nullptr);
        for (int i = kA; i < kPorts; i++)
            record.src_ports = nyx_list_append(record.src_ports, port[i], nullptr, nullptr);
        join_peers();
    }

    void build_by_init(const char *name)
    {
        made = base_module_init(name);
        RL_ASSERT(made != nullptr);
        keep_first(&made->sink_ports, &port[kS], 1);
        keep_first(&made->src_ports, &port[kA], kPorts - kA);
        join_peers();
    }

    void join_peers()
    {
        static const char *const peer_names[kPorts] = {"PS", "PA", "PB", "PC"};
        for (int i = 0; i < kPorts; i++) {
            peer[i] = nyx_port_create(peer_names[i], i == kS ? NYX_PORT_SRC : NYX_PORT_SINK);
            RL_ASSERT(port[i]->ext_link_func(nullptr, port[i], peer[i]) == NYX_TRUE);
        }
    }

    /* Keeps the first `count` ports of the module's list in kept, and
     * destroys and unlists the rest. */
    static void keep_first(nyx_list **ports, nyx_port **kept, int count)
    {
        nyx_port *listed[BASE_MODULE_PORTS_PER_DIRECTION] = {};
        int length = 0;
        for (const nyx_list *node = *ports; node != nullptr; node = orvid::list_next(node))
            listed[length++] = static_cast<nyx_port *>(node->data);
        RL_ASSERT(length == BASE_MODULE_PORTS_PER_DIRECTION);
        for (int i = 0; i < length; i++) {
            if (i < count) {
                kept[i] = listed[i];
                continue;
            }
            *ports = nyx_list_remove(*ports, listed[i]);
            give_back(listed[i]);
        }
    }

    static void give_back(nyx_port *each)
    {
        RL_ASSERT(base_port_destroy(each) == 0);
        nyx_list_free_list(each->parent_list);
        nyx_port_destroy(each);
    }

    nyx_stream_info *stream(uint32_t identity) { return &info[identity_index(identity)]; }

    /* Releases what is left, source ports first. */
    void release_streams()
    {
        for (int i = kPorts - 1; i >= 0; i--) {
            if (port[i]->port_private == nullptr)
                continue;
            for (uint32_t identity : {kX, kY}) {
                if (base_port_get_stream_data(port[i], identity) != nullptr)
                    RL_ASSERT(port[i]->check_caps_unreserve(port[i], identity) == NYX_TRUE);
            }
        }
        RL_ASSERT(sink()->port_private == nullptr || sink()->port_private->pending_ack_count == 0);
    }

    /* Releases what is left, unlinks the peers, and takes it all down, the
     * module last; ports a scenario destroyed already are given back only. */
    void tear_down()
    {
        release_streams();
        for (int i = 0; i < kPorts; i++) {
            if (port[i]->port_private != nullptr) {
                while (port[i]->refcount > 0)
                    port[i]->ext_unlink_func(nullptr, port[i], port[i]->peer);
                RL_ASSERT(base_port_destroy(port[i]) == 0);
            }
            nyx_list_free_list(port[i]->parent_list);
            nyx_port_destroy(port[i]);
            nyx_port_destroy(peer[i]);
        }
        if (made != nullptr) {
            base_module_deinit(made);
        } else {
            nyx_list_free_list(record.sink_ports);
            nyx_list_free_list(record.src_ports);
        }
    }
};

/* After the tear-down of every module: no node, no record and no atomic of
 * a port may be left, none freed twice. */
inline void end_iteration()
{
    RL_ASSERT(model::live_nodes() == 0);
    RL_ASSERT(orvid::live_atomics == 0);
    model::end_iteration();
}

inline int index_of(const Module &module, const nyx_port *port)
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
inline constexpr int kChangeBegun = 1;
inline constexpr int kChangeEnded = 1000;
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
inline Module *current = nullptr;
inline LinkWatch (*watches)[kIdentities] = nullptr; /* by port and identity */
inline uint32_t allowed[kPorts]; /* bit identity_index: identities a port may carry */
inline Answer answer = Answer::in_place;
inline WalkRecord walks[orvid::kModelThreads];
inline int laps_left[orvid::kModelThreads]; /* of a ring bringing the event back to S */
inline bool ring_answers_true = false;      /* whatever S answered the event coming back */
inline int diverts_sent[kPorts];            /* every divert sent out of a port, by all threads */
inline int acks_upstream = 0;               /* acknowledgements sent out of S, by all threads */
inline void (*divert_at_a)() = nullptr;     /* run inside every divert's send out of A */
inline int answers_later = -1;      /* a port whose receiver answers later, whatever answer says */
inline bool in_place_dirty = false; /* receivers answering in place report the buffer dirty */
inline int divert_dirty = -1;       /* the last divert's buf_dirty, as its caller read it */
inline int upstream_dirty = -1;     /* the last acknowledgement upstream's buf_dirty */
/* The type of the events a scenario sends the wrong way, which the port
 * sends back out to its own peer. */
inline constexpr int32_t kWrongWayType = 7;
inline int sent_back[kPorts];      /* such events sent out of each port, by all threads */
inline int forwarded_upstream = 0; /* other events sent out of S, by all threads */

inline unsigned thread_index() { return rl::ctx().current_thread(); }

inline void changing(int port, uint32_t identity)
{
    watches[port][identity_index(identity)].changes($).fetch_add(kChangeBegun, rl::mo_seq_cst);
}

inline void changed(int port, uint32_t identity, bool linked)
{
    watches[port][identity_index(identity)].linked($).store(linked, rl::mo_seq_cst);
    watches[port][identity_index(identity)].changes($).fetch_add(kChangeEnded, rl::mo_seq_cst);
}

/* A source port reserving a stream, which links it to S when S holds it. */
inline bool link(int port, uint32_t identity)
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
inline bool release(int port, uint32_t identity)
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
inline bool relink(int port, uint32_t identity)
{
    changing(port, identity);
    const bool linked = base_port_int_link(current->port[port], current->sink(), identity) == 0;
    changed(port, identity, linked);
    return linked;
}

inline void begin_walk()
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
inline bool stayed(const WalkRecord &walk, int port, int identity, bool *linked)
{
    *linked = walk.linked[port][identity];
    const int changes = walk.changes[port][identity];
    return changes % kChangeEnded == changes / kChangeEnded &&
           watches[port][identity].changes($).load(rl::mo_seq_cst) == walk.changes[port][identity];
}

/* A forward of one identity reaches each port linked for it, a divert each
 * port linked for any identity; both once. identities: the bits of the
 * identities that count. */
inline void end_walk(unsigned identities)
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

inline nyx_boolean ring_back(nyx_event *event);

/* S's event function, as the host calls it. */
inline nyx_boolean sink_event(nyx_event *event)
{
    return current->sink()->event_func(current->sink(), event);
}

/* The host's send to a port's peer, as the scenario's receivers take it. */
inline nyx_boolean check_send(nyx_port *port, nyx_port *, nyx_event *event)
{
    const int index = index_of(*current, port);
    WalkRecord &walk = walks[thread_index()];
    if (event->type == kWrongWayType) {
        sent_back[index]++;
        return NYX_TRUE;
    }
    if (walk.active)
        walk.sent[index]++;
    if (index == kS && event->type != NYX_EVENT_TYPE_MODULE) {
        forwarded_upstream++;
        return NYX_TRUE;
    }
    if (index == kS) {
        /* Of module events, only the last acknowledgement goes out of S. */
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
inline nyx_boolean ring_back(nyx_event *event)
{
    laps_left[thread_index()]--;
    const nyx_boolean answered = sink_event(event);
    return ring_answers_true ? NYX_TRUE : answered;
}

inline nyx_boolean forward(uint32_t identity)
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

/* The events a divert and its acknowledgement arrive as. */
inline nyx_event divert_event(uint32_t identity, nyx_buf_divert *payload)
{
    nyx_event event{};
    event.type = NYX_EVENT_TYPE_MODULE;
    event.identity = identity;
    event.direction = NYX_EVENT_DOWNSTREAM;
    event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT;
    event.module_event_data = payload;
    return event;
}

inline nyx_event ack_event(uint32_t identity, nyx_buf_divert_ack *payload)
{
    nyx_event event{};
    event.type = NYX_EVENT_TYPE_MODULE;
    event.identity = identity;
    event.direction = NYX_EVENT_UPSTREAM;
    event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT_ACK;
    event.module_event_data = payload;
    return event;
}

/* A divert at S; gives the payload's answer (acked_in_place). */
inline int divert(uint32_t identity, int32_t frame)
{
    begin_walk();
    nyx_buf_divert payload{};
    payload.frame_id = frame;
    nyx_event event = divert_event(identity, &payload);
    RL_ASSERT(sink_event(&event) == NYX_TRUE);
    RL_ASSERT(event.identity == identity);
    end_walk((1u << kIdentities) - 1);
    divert_dirty = payload.buf_dirty;
    return payload.acked_in_place;
}

/* An acknowledgement by event arriving at a source port. */
inline nyx_boolean acknowledge(int port, uint32_t identity, int32_t frame)
{
    nyx_buf_divert_ack payload{};
    payload.frame_id = frame;
    nyx_event event = ack_event(identity, &payload);
    const nyx_boolean result = current->port[port]->event_func(current->port[port], &event);
    RL_ASSERT(event.identity == identity);
    return result;
}

/* Once every thread is done, before any forward of the end check: no walk
 * counts itself on a table, none is left retired or reclaiming, each held
 * slot publishes one live table of its identity and each live table is
 * published by one slot, whose standing links are its host list in order,
 * as long as its count. */
inline void check_tables(const Module &module)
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
inline bool reached[kPorts];

inline nyx_boolean record_reached(nyx_port *port, nyx_port *, nyx_event *)
{
    reached[index_of(*current, port)] = true;
    return NYX_TRUE;
}

/* Once every thread is done: for each identity S holds, a forward at S
 * reaches exactly the source ports that hold it (each linked to S when it
 * reserved), and S's list and count name exactly those. */
inline void check_links(Module &module)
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

inline int logged(const orvid::LogLine &line) { return model::logged(line.number); }

/* The scenarios' common frame: every port joined to its peer; S and A hold
 * X and are linked; receivers acknowledge diverts in place. */
template <typename Derived, int Threads> struct Scenario : rl::test_suite<Derived, Threads> {
    Module module;
    LinkWatch watch[kPorts][kIdentities];

    void before()
    {
        model::begin_iteration();
        static_cast<Derived *>(this)->build_module();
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
        for (int &sent : sent_back)
            sent = 0;
        forwarded_upstream = 0;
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
    /* A scenario of whole modules makes its module by base_module_init. */
    void build_module() { module.build(); }

    void after()
    {
        check_tables(module);
        check_links(module);
        module.tear_down();
        end_iteration();
    }

    void hold(int port, uint32_t identity)
    {
        nyx_port *holder = module.port[port];
        RL_ASSERT(holder->check_caps_reserve(holder, nullptr, module.stream(identity)) == NYX_TRUE);
    }
};

/* A scenario as the model check runs it. */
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

/* Each scenario file's scenarios, in the order they are numbered. */
struct Runs {
    const Run *first;
    int count;
};

Runs walk_runs();
Runs entry_runs();
Runs module_runs();

} // namespace scenario
