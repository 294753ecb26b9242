/* The fuzzer's world: a host whose choices the input's first byte makes
 * (whether list changes move the nodes they write, whether the traverse
 * stops at a refusal or goes on, what it answers for an empty list, what
 * nyx_module_find_type answers), set
 * before any module is made; up to three modules made by base_module_init, the
 * scripted peers and the joins around them, the stream records the host
 * hands to reservations, and the failures armed in the host stand-in and the
 * library's malloc. step() reads one action from the input and performs it
 * as the host or a derived module would; check() verifies the records' rules
 * on every module and the ledger of diverted buffers (each accounted for
 * exactly once: in place, upstream, dropped or refused). Any broken rule
 * aborts with a description, which libFuzzer reports as a finding. The
 * destructor tears everything down, checking on the way that the streams
 * release, nothing pending is left and every owed buffer had its outcome.
 *
 * Joins between modules go from any module's source port to any module's
 * sink port, its own included, so pipelines may run in rings: an event sent
 * round one comes back and is refused there. The misuse actions are the
 * mistakes of a derived module or a foreign host the library must refuse or
 * survive: a receiver answering twice, a destroy while streams are held, a
 * divert handed to a source port, a port made its own peer. The host also
 * parts one side of a join at a time (the module's side first, then the
 * other, or one side alone) and rejoins it while buffers are out: a
 * receiver whose own side still names the module port answers through it,
 * one parted on both sides cannot answer, and the ledger holds every buffer
 * to that. */
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "base_module.h"
#include "byte_reader.h"
#include "divert_watch.h"
#include "scripted_peer.h"

namespace fuzz {

using ppbase_checks::PeerAnswer;
using ppbase_checks::ScriptedPeer;
using ppbase_checks::SeenDivert;

class FuzzWorld {
public:
    explicit FuzzWorld(ByteReader &in);
    ~FuzzWorld();
    FuzzWorld(const FuzzWorld &) = delete;
    FuzzWorld &operator=(const FuzzWorld &) = delete;

    void step();
    void check() const;

private:
    enum class Action : uint8_t {
        Create,
        Destroy,
        JoinPeer,
        JoinModules,
        Part,
        PartAny,
        PartSide,
        Rejoin,
        Reserve,
        Release,
        Event,
        Divert,
        Acknowledge,
        ScriptPeer,
        IntLink,
        Query,
        ArmFailure,
        Misuse,
        kCount
    };
    static constexpr size_t kModules = 3;
    static constexpr size_t kMaxPeers = 12;

    /* a is the scripted peer (or the upstream module's source port), b the
     * module port; each side may be parted on its own and rejoined. */
    struct Joint {
        nyx_port *a;
        nyx_port *b;
        bool a_linked = true;
        bool b_linked = true;
    };
    struct HeldStream {
        nyx_port *port;
        nyx_stream_info info;
    };
    /* Room for either module event payload, so that any handler that reads
     * the event as the other kind stays inside it. */
    union Payload {
        nyx_buf_divert divert;
        nyx_buf_divert_ack ack;
    };

    void choose_host();
    void perform(Action action);
    /* Run by a scripted peer from inside a send: one more action, but no
     * module is made or torn down while one of its calls is running. */
    void act_inside();

    nyx_port *module_port(size_t module, int32_t direction, size_t index) const;
    nyx_port *pick_port();
    nyx_port *pick_port(int32_t direction);
    nyx_port *pick_endpoint();
    ScriptedPeer *pick_peer();
    uint32_t pick_identity();
    nyx_event pick_event(Payload &payload);
    nyx_event pick_divert(Payload &payload);
    int32_t recent_frame();
    void fill_payload(const nyx_event &event, Payload &payload);

    void create_module();
    void destroy_module(size_t slot);
    void join_peer();
    void join_modules();
    void part();
    void part_any();
    void part_side();
    void rejoin();
    static void unlink_side(nyx_port *port, nyx_port *peer);
    static void part_joint(const Joint &joint);
    void reserve();
    void release();
    void deliver(nyx_port *port, nyx_event &event);
    void divert();
    void acknowledge();
    void script_peer();
    void int_link();
    void query();
    void arm_failure();
    void misuse();
    void answer_twice();
    void destroy_holding();
    void divert_at_source();
    void deliver_to_own_peer();

    void check_ledger() const;
    void forget_released(nyx_port *port);
    void release_all(nyx_module *module, bool sources_first);

    ByteReader &in_;
    /* Declared first of the state, so that it outlives the tear-down. */
    ppbase_checks::DivertWatch watch_;
    nyx_module *modules_[kModules] = {};
    std::vector<std::unique_ptr<ScriptedPeer>> peers_;
    std::vector<Joint> joints_;
    std::list<HeldStream> streams_; /* nodes stay put while a slot points at them */
    nyx_port_caps caps_{};
    int depth_ = 0;
    int32_t next_frame_ = 0;
    int parent_word_ = 0;
};

} // namespace fuzz
