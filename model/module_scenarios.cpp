/* The scenarios of whole modules: a module's ports torn down by two threads
 * while their streams and peers still hold them, the module ended beside
 * its last port, and a ring through the ports of two modules. */
#include "scenario_fixture.h"

namespace scenario {
namespace {

void part_from_peer(nyx_port *port) { port->ext_unlink_func(nullptr, port, port->peer); }

/* Thread 0 tears S down while thread 1 tears A, B and C down, A linked
 * to S for X: each destroy is refused while its port has a peer, then
 * while it holds its stream, beside the other thread's release (which
 * undoes the one link from the other end), and made once both are gone;
 * thread 0 then ends the module beside thread 1's last destroys (more than
 * the contract asks of a caller), which is refused while thread 1's ports
 * live. A port is destroyed only once the other's release is done: a
 * release reads its linked port under its own lock alone before it locks
 * both, and a destroy of that port in between frees what it then locks. */
struct PortsTornDownBesideTheirLinks : Scenario<PortsTornDownBesideTheirLinks, 2> {
    rl::generic_event released[2];
    bool module_ended = false;

    void build_module() { module.build_by_init("M"); }
    void before()
    {
        Scenario::before();
        for (rl::generic_event &each : released)
            each.init(true, false, $);
    }
    void thread(unsigned index)
    {
        const int own = index == 0 ? kS : kA;
        nyx_port *torn = module.port[own];
        if (index == 0)
            use_module_operations();
        RL_ASSERT(base_port_init_port_data(torn) == 0);
        RL_ASSERT(base_port_destroy(torn) == -1); /* its peer first */
        part_from_peer(torn);
        RL_ASSERT(base_port_destroy(torn) == -1); /* then its stream */
        RL_ASSERT(release(own, kX));
        released[index].set($);
        released[1 - index].wait(false, false, $);
        RL_ASSERT(base_port_destroy(torn) == 0);
        if (index == 0) {
            const int refused = logged(orvid::log_lines::kDeinitPortsLive);
            base_module_deinit(module.made);
            module_ended = logged(orvid::log_lines::kDeinitPortsLive) == refused;
        } else {
            for (int port : {kB, kC}) {
                part_from_peer(module.port[port]);
                RL_ASSERT(base_port_destroy(module.port[port]) == 0);
            }
        }
    }
    /* What the host and the derived module call on the module itself
     * before its tear-down. */
    void use_module_operations()
    {
        nyx_module *made = module.made;
        made->set_mod(made, 1, kX);
        RL_ASSERT(made->query_mod(made, &module) == NYX_TRUE);
        RL_ASSERT(made->query_mod(made, nullptr) == NYX_FALSE);
        RL_ASSERT(made->aux_op_1() == NYX_TRUE && made->aux_op_2() == NYX_TRUE &&
                  made->aux_op_3() == NYX_TRUE);
        base_module_set_parent(made, this);
        RL_ASSERT(made->module_private->parent == this);
    }
    void after()
    {
        for (rl::generic_event &each : released)
            each.deinit($);
        RL_ASSERT(logged(orvid::log_lines::kDestroyHasPeer) == 2);
        RL_ASSERT(logged(orvid::log_lines::kDestroyHoldsStreams) == 2);
        RL_ASSERT(logged(orvid::log_lines::kDeinitPortsLive) == (module_ended ? 0 : 1));
        if (module_ended)
            module.made = nullptr;
        module.tear_down();
        RL_ASSERT(logged(orvid::log_lines::kDeinitPortsLive) == (module_ended ? 0 : 1));
        end_iteration();
    }
};

/* Two modules M and N whose ports make a ring: M's S holds X linked to A
 * and B, both of whose peers are N's S, which holds X linked to N's A,
 * whose peer is M's S. Every send to a port of the library is its host
 * delivering there, answered TRUE (so that a walk goes on to its next
 * port). */
Module *ring_modules[2] = {};                    /* M, N */
int ring_sends[orvid::kModelThreads][2][kPorts]; /* by thread, module and port */

nyx_boolean deliver_round_ring(nyx_port *port, nyx_port *peer, nyx_event *event)
{
    for (int m = 0; m < 2; m++) {
        for (int i = 0; i < kPorts; i++) {
            if (ring_modules[m]->port[i] == port)
                ring_sends[thread_index()][m][i]++;
        }
    }
    if (orvid::has_private(peer))
        peer->event_func(peer, event);
    return NYX_TRUE;
}

/* Thread 0 forwards X at M's S: each of A and B takes it to N's S (an
 * arrival nested on thread 0, not a comeback however many ports the event
 * passed before), whose A brings it back to M's S, refused there. Thread 1
 * releases B's X and forwards X at N's S: round through M's S and A, back
 * to N's S, refused. Each thread's comebacks are its own: thread 0 has one
 * per send out of M reaching N, thread 1 one. */
struct RingThroughTwoModules : Scenario<RingThroughTwoModules, 2> {
    Module other;

    void build_module() { module.build_by_init("M"); }
    void before()
    {
        Scenario::before();
        other.build_by_init("N");
        ring_modules[0] = &module;
        ring_modules[1] = &other;
        for (auto &by_thread : ring_sends) {
            for (auto &by_module : by_thread) {
                for (int &each : by_module)
                    each = 0;
            }
        }
        RL_ASSERT(link(kB, kX));
        for (int port : {kA, kB})
            join(module.port[port], other.sink());
        join(other.port[kA], module.sink());
        for (int port : {kS, kA}) {
            nyx_port *held = other.port[port];
            RL_ASSERT(held->check_caps_reserve(held, nullptr, other.stream(kX)) == NYX_TRUE);
        }
        model::set_send_hook(deliver_round_ring);
    }
    static void join(nyx_port *port, nyx_port *peer)
    {
        part_from_peer(port);
        RL_ASSERT(port->ext_link_func(nullptr, port, peer) == NYX_TRUE);
    }
    void thread(unsigned index)
    {
        nyx_event event{};
        event.type = 1;
        event.identity = kX;
        event.direction = NYX_EVENT_DOWNSTREAM;
        if (index == 0) {
            RL_ASSERT(sink_event(&event) == NYX_TRUE);
        } else {
            /* A is linked to M's S, never to N's, whose name differs. */
            RL_ASSERT(base_port_check_sink_port_compatability(module.port[kA], module.sink()) == 1);
            RL_ASSERT(base_port_check_sink_port_compatability(module.port[kA], other.sink()) == 0);
            RL_ASSERT(release(kB, kX));
            RL_ASSERT(other.sink()->event_func(other.sink(), &event) == NYX_TRUE);
        }
    }
    void after()
    {
        /* Thread 0's sends into N (out of M's A, and B while linked): each
         * an arrival at N's S sent on out of N's A and refused on coming
         * back to M's S. Thread 1's one round: out of N's A, M's A, back. */
        const int into_other = ring_sends[0][0][kA] + ring_sends[0][0][kB];
        RL_ASSERT(ring_sends[0][0][kA] == 1 && into_other <= 2);
        RL_ASSERT(ring_sends[0][1][kA] == into_other);
        RL_ASSERT(ring_sends[1][1][kA] == 1 && ring_sends[1][0][kA] == 1);
        RL_ASSERT(ring_sends[1][0][kB] == 0);
        RL_ASSERT(logged(orvid::log_lines::kSinkEventComesBack) == into_other + 1);
        check_tables(other);
        other.tear_down();
        Scenario::after();
    }
};

/* Two modules made by base_module_init cost an iteration four times what a
 * module built by hand does: fewer random iterations. */
const Run kRuns[] = {
    {"the ports of a module torn down by two threads while their link and peers hold them, "
     "the module ended beside its last port",
     simulate<PortsTornDownBesideTheirLinks>, 2, 20000},
    {"a ring through the ports of two modules, with a change and a second thread's ring",
     simulate<RingThroughTwoModules>, 2, 20000},
};

} // namespace

Runs module_runs() { return {kRuns, static_cast<int>(sizeof kRuns / sizeof kRuns[0])}; }

} // namespace scenario
