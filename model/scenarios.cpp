/* Scenarios of the model check: threads that read a module's slots the way
 * the event paths do (forwarding, diverting) while others reserve, link and
 * release streams on the same ports, run by Relacy's context-bound and
 * random schedulers. Besides what Relacy reports by itself (a data race, a
 * node read after it was freed, a deadlock, a memory leak), every scenario
 * checks that no port's peer receives an identity the port was never linked
 * for, that once every walk is over no marked node is left waiting, and that
 * the links are then exactly what the operations left: a forward reaches
 * every linked port and no other. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/host_list.h"
#include "common/port_internal.h"
#include "model_host.h"

namespace {

constexpr uint32_t kX = 0x101;
constexpr uint32_t kY = 0x202;

/* One module: sink port S, source ports A and B. */
struct Module {
    nyx_module record{};
    nyx_port *sink = nullptr;
    nyx_port *a = nullptr;
    nyx_port *b = nullptr;
    nyx_stream_info x{kX, 0};
    nyx_stream_info y{kY, 0};

    void build()
    {
        sink = base_port_create("S", NYX_PORT_SINK);
        a = base_port_create("A", NYX_PORT_SRC);
        b = base_port_create("B", NYX_PORT_SRC);
        for (nyx_port *port : {sink, a, b})
            port->parent_list = nyx_list_append(nullptr, &record, nullptr, nullptr);
        record.sink_ports = nyx_list_append(nullptr, sink, nullptr, nullptr);
        record.src_ports = nyx_list_append(nullptr, a, nullptr, nullptr);
        record.src_ports = nyx_list_append(record.src_ports, b, nullptr, nullptr);
    }

    static bool reserve(nyx_port *port, nyx_stream_info *info)
    {
        return port->check_caps_reserve(port, nullptr, info) == NYX_TRUE;
    }
    static bool release(nyx_port *port, uint32_t identity)
    {
        return port->check_caps_unreserve(port, identity) == NYX_TRUE;
    }

    /* Releases what is left, source ports first, and checks that every
     * walk's marked nodes went with the walks; then takes it all down and
     * checks that no host list node is left. */
    void tear_down()
    {
        for (nyx_port *port : {sink, a, b}) {
            orvid::port_internal *internal = orvid::internal_of(port);
            RL_ASSERT(orvid::load(&internal->marked_slots, orvid::Order::relaxed) == 0);
            RL_ASSERT(orvid::load(&internal->walkers, orvid::Order::relaxed) == 0);
        }
        for (nyx_port *port : {a, b, sink}) {
            for (uint32_t identity : {kX, kY}) {
                if (base_port_get_stream_data(port, identity) != nullptr)
                    RL_ASSERT(release(port, identity));
            }
        }
        for (nyx_port *port : {sink, a, b}) {
            nyx_list_free_list(port->parent_list);
            base_port_destroy(port);
            nyx_port_destroy(port);
        }
        nyx_list_free_list(record.sink_ports);
        nyx_list_free_list(record.src_ports);
        RL_ASSERT(model::live_nodes() == 0);
        model::end_iteration();
    }
};

/* Which identities each source port was ever linked for in the scenario
 * running; a send outside them is a reading that mixed two states. */
Module *current = nullptr;
uint32_t allowed_a = 0;
uint32_t allowed_b = 0;

/* Set once A's release of X has returned, where a scenario says so; a walk
 * begun after it (its thread's flag) sends nothing to A. */
rl::atomic<bool> *a_released = nullptr;
bool walk_began_after_release[orvid::kModelThreads];

void begin_walk()
{
    walk_began_after_release[rl::ctx().current_thread()] =
        a_released != nullptr && (*a_released)($).load(rl::mo_seq_cst);
}

void check_send(nyx_port *port, nyx_event *event)
{
    if (port == current->a)
        RL_ASSERT(!walk_began_after_release[rl::ctx().current_thread()]);
    if (port == current->a)
        RL_ASSERT(event->identity == allowed_a);
    else if (port == current->b)
        RL_ASSERT(event->identity == allowed_b);
    else
        RL_ASSERT(false); /* the sink port's peer gets no forward from S */
    if (event->type == NYX_EVENT_TYPE_MODULE &&
        event->module_event_type == NYX_MODULE_EVENT_BUF_DIVERT) {
        auto *divert = static_cast<nyx_buf_divert *>(event->module_event_data);
        divert->acked_in_place = 1; /* in place: no record outlives the call */
    }
}

void forward(nyx_port *sink, uint32_t identity)
{
    begin_walk();
    nyx_event event{};
    event.type = 1;
    event.identity = identity;
    event.direction = NYX_EVENT_DOWNSTREAM;
    base_port_fwd_event_to_intlinks(sink, &event);
}

void divert(nyx_port *sink, uint32_t identity, int32_t frame)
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
    base_port_handle_buf_divert(sink, &event);
    RL_ASSERT(event.identity == identity);
}

/* The receivers of the forwards that check_links makes. */
bool reached_a = false;
bool reached_b = false;

void record_reached(nyx_port *port, nyx_event *)
{
    reached_a = reached_a || port == current->a;
    reached_b = reached_b || port == current->b;
}

/* Once every thread is done: for each identity S holds, a forward at S
 * reaches exactly the source ports that hold it (each linked to S when it
 * reserved), and S's list and count name exactly those. */
void check_links(Module &module)
{
    a_released = nullptr;
    model::set_send_hook(record_reached);
    for (uint32_t identity : {kX, kY}) {
        const base_port_stream_data *slot = base_port_get_stream_data(module.sink, identity);
        if (slot == nullptr)
            continue;
        const bool a_holds = base_port_get_stream_data(module.a, identity) != nullptr;
        const bool b_holds = base_port_get_stream_data(module.b, identity) != nullptr;
        reached_a = false;
        reached_b = false;
        forward(module.sink, identity);
        RL_ASSERT(reached_a == a_holds && reached_b == b_holds);
        int32_t listed = 0;
        for (nyx_list *node = slot->int_link_list; node != nullptr; node = orvid::list_next(node))
            listed++;
        RL_ASSERT(slot->int_link_count == (a_holds ? 1 : 0) + (b_holds ? 1 : 0));
        RL_ASSERT(listed == slot->int_link_count);
    }
}

/* The scenarios' common frame: S and A hold X and are linked; B is linked
 * for X only where a scenario says so. */
template <typename Derived, int Threads> struct Scenario : rl::test_suite<Derived, Threads> {
    Module module;

    void before()
    {
        model::begin_iteration();
        module.build();
        current = &module;
        allowed_a = kX;
        allowed_b = kX;
        model::set_send_hook(check_send);
        a_released = nullptr;
        RL_ASSERT(Module::reserve(module.sink, &module.x));
        RL_ASSERT(Module::reserve(module.a, &module.x));
    }
    void after()
    {
        check_links(module);
        module.tear_down();
    }
};

/* Two readers and one writer that links B and then releases A: a walk that
 * begins after the release sends nothing to A, also while the other walk
 * keeps A's node. */
struct ReadersAndLinkRelease : Scenario<ReadersAndLinkRelease, 3> {
    rl::atomic<bool> released;

    void before()
    {
        Scenario::before();
        released($).store(false, rl::mo_relaxed);
        a_released = &released;
    }
    void thread(unsigned index)
    {
        if (index == 0) {
            RL_ASSERT(Module::reserve(module.b, &module.x));
            RL_ASSERT(Module::release(module.a, kX));
            released($).store(true, rl::mo_seq_cst);
        } else if (index == 1) {
            forward(module.sink, kX);
        } else {
            divert(module.sink, kX, 1);
        }
    }
};

/* Writer 0 releases and reserves A again, writer 1 links and releases B:
 * both change S's list. */
void contend_for_sink(Module &module, unsigned writer)
{
    if (writer == 0) {
        RL_ASSERT(Module::release(module.a, kX));
        RL_ASSERT(Module::reserve(module.a, &module.x));
    } else {
        RL_ASSERT(Module::reserve(module.b, &module.x));
        RL_ASSERT(Module::release(module.b, kX));
    }
}

/* One reader forwarding twice while two writers contend for S. */
struct ReaderTwiceTwoWriters : Scenario<ReaderTwiceTwoWriters, 3> {
    void thread(unsigned index)
    {
        if (index < 2) {
            contend_for_sink(module, index);
        } else {
            forward(module.sink, kX);
            forward(module.sink, kX);
        }
    }
};

/* Two readers (a forward and a divert) with the same two writers. */
struct TwoReadersTwoWriters : Scenario<TwoReadersTwoWriters, 4> {
    void thread(unsigned index)
    {
        if (index < 2) {
            contend_for_sink(module, index);
        } else if (index == 2) {
            forward(module.sink, kX);
        } else {
            divert(module.sink, kX, 1);
        }
    }
};

/* S's one slot handed from X (linked to A) to Y (linked to B) while readers
 * forward and divert X at S: A must never receive Y, nor B X. */
struct SlotHandedOver : Scenario<SlotHandedOver, 3> {
    void before()
    {
        Scenario::before();
        allowed_b = kY;
    }
    void thread(unsigned index)
    {
        if (index == 0) {
            RL_ASSERT(Module::release(module.sink, kX));
            RL_ASSERT(Module::reserve(module.sink, &module.y));
            RL_ASSERT(Module::reserve(module.b, &module.y));
        } else if (index == 1) {
            forward(module.sink, kX);
        } else {
            divert(module.sink, kX, 1);
        }
    }
};

struct Run {
    const char *name;
    bool (*simulate)(rl::test_params &);
    unsigned context_bound; /* preemptions the exhaustive search allows */
};

template <typename Test> bool simulate(rl::test_params &params)
{
    return rl::simulate<Test>(params);
}

const Run kRuns[] = {
    {"two readers, one writer linking then releasing", simulate<ReadersAndLinkRelease>, 2},
    {"one reader walking twice, two writers contending", simulate<ReaderTwiceTwoWriters>, 2},
    /* Four threads: two preemptions would take CI minutes. */
    {"two readers, two writers", simulate<TwoReadersTwoWriters>, 1},
    {"a slot handed from one identity to another under two readers", simulate<SlotHandedOver>, 2},
};

} // namespace

/* Usage: ppbase_model_check [random iterations] [context bound] [scenario]
 * (context bound: each scenario's own when left out or -1, 0 for no
 * exhaustive search; scenario numbered from 1, all when left out). Exit 0
 * when every scenario run passes under both schedulers. */
int main(int argc, char **argv)
{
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
        random.iteration_count = static_cast<rl::iteration_t>(iterations);
        for (rl::test_params *params : {&bounded, &random}) {
            if (params == &bounded && bound == 0)
                continue;
            const bool passed = run.simulate(*params);
            std::printf("%s: %s, %s scheduler, %llu iterations\n", passed ? "PASS" : "FAIL",
                        run.name, params == &bounded ? "context-bound" : "random",
                        static_cast<unsigned long long>(params->stop_iteration));
            std::fflush(stdout);
            failed += passed ? 0 : 1;
        }
    }
    return failed == 0 ? 0 : 1;
}
