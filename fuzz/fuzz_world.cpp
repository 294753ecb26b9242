/* FuzzWorld; see fuzz_world.h. */
#include "fuzz_world.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "malloc_faults.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/host_lists.h"
#include "record_checks.h"

namespace fuzz {
namespace {

// The abort turns a broken rule into a crash, which libFuzzer reports together with the input that
// led to it. Since the function does not return, code after a check can rely on the checked
// condition, and the format attribute lets the compiler compare the arguments with the format
// string.
[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

void fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "fuzz finding: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::abort();
}

constexpr uint32_t kIdentities[] = {0x101, 0x102, 0x201, 0x202, 0, 0xffffffffu};
constexpr int32_t kStreamTypes[] = {
    0, 1, NYX_STREAM_TYPE_NO_CAPS_COPY, NYX_STREAM_TYPE_NO_CAPS_COPY, -1, 0x7fffffff};
constexpr int32_t kEventTypes[] = {0, 1, NYX_EVENT_TYPE_MODULE, NYX_EVENT_TYPE_MODULE, 3};
constexpr int32_t kModuleEvents[] = {NYX_MODULE_EVENT_BUF_DIVERT, NYX_MODULE_EVENT_BUF_DIVERT_ACK,
                                     0, 7};
/* Mostly the two real directions; now and then one that no port accepts. */
constexpr int32_t kEventDirections[] = {NYX_EVENT_DOWNSTREAM,
                                        NYX_EVENT_UPSTREAM,
                                        NYX_EVENT_DOWNSTREAM,
                                        NYX_EVENT_UPSTREAM,
                                        NYX_EVENT_DOWNSTREAM,
                                        NYX_EVENT_UPSTREAM,
                                        2,
                                        -1};
constexpr int32_t kDirections[] = {NYX_PORT_SRC, NYX_PORT_SINK, 0, 3};
/* What the host's traverse may answer for an empty list: any word. */
constexpr int32_t kEmptyTraverseResults[] = {NYX_TRUE, NYX_FALSE, 2, -1};
/* What the host's nyx_module_find_type may answer, with a type and without. */
constexpr int32_t kFindTypeAnswers[][2] = {{1, 0}, {2, 0}, {-1, 1}, {0, 7}};

// Compares addresses, not identities. Several records in streams_ may carry the same identity for
// one port, and only the one whose address sits in a slot is in use there.
bool slot_points_at(const nyx_port *port, const nyx_stream_info *info)
{
    for (const base_port_stream_data &slot : port->port_private->streams) {
        if (slot.stream_info == info)
            return true;
    }
    return false;
}

/* The one-element list of base_module_get_ports_for_identity, checked and freed. */
void check_found_ports(nyx_list *found, uint32_t identity, int32_t direction)
{
    // A null list is accepted as "no port found", and there is nothing to free.
    if (found == nullptr)
        return;
    auto *port = static_cast<nyx_port *>(found->data);
    if (found->next_count != 0)
        fail("ports_for_identity(%x) answered more than one port", identity);
    if (port->direction != direction || base_port_get_stream_data(port, identity) == nullptr)
        fail("ports_for_identity(%x, %d) answered %s, which does not hold it", identity, direction,
             port->name);
    // The caller owns the returned list. Left unfreed, its node would still be counted by
    // nyx_host_live_list_nodes when the input ends and would be reported as left over.
    nyx_list_free_list(found);
}

} // namespace

FuzzWorld::FuzzWorld(ByteReader &in) : in_(in), watch_(std::getenv("FUZZ_LOG") != nullptr)
{
    choose_host();
}

/* Bit 0 keeps list nodes in place, bit 1 makes the traverse go on past a
 * refusal, bits 2-3 pick its empty-list answer, bits 4-5 find_type's
 * answers, bits 6-7 which 0 answers fail the traverse; 0 is the stand-in's
 * default host (relocating, stopping, TRUE for an empty list, find_type 1 or
 * 0, failing on any 0). */
void FuzzWorld::choose_host()
{
    const uint8_t choice = in_.byte();
    nyx_host_set_list_relocation((choice & 1) == 0 ? NYX_TRUE : NYX_FALSE);
    nyx_host_set_traverse_choices(kEmptyTraverseResults[(choice >> 2) % 4],
                                  (choice & 2) == 0 ? NYX_TRUE : NYX_FALSE);
    const int32_t *find = kFindTypeAnswers[(choice >> 4) % 4];
    nyx_host_set_find_type_answers(find[0], find[1]);
    nyx_host_set_traverse_rule(static_cast<nyx_host_traverse_rule>(choice >> 6));
}

/* A failure still armed may strike during the tear-down too. */
FuzzWorld::~FuzzWorld()
{
    for (size_t slot = 0; slot < kModules; slot++)
        destroy_module(slot);
    peers_.clear();
    nyx_host_fail_port_create(0);
    nyx_host_fail_module_create(0);
    nyx_host_fail_list_append(0);
    malloc_faults_fail_nth(0);
    nyx_host_set_list_relocation(NYX_TRUE);
    nyx_host_set_traverse_choices(NYX_TRUE, NYX_TRUE);
    nyx_host_set_traverse_rule(NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO);
    nyx_host_set_find_type_answers(1, 0);
    check_ledger();
}

void FuzzWorld::step()
{
    // pick answers less than kCount, so the cast yields a real action. The action then reads its
    // own arguments from the same input.
    perform(static_cast<Action>(in_.pick(static_cast<size_t>(Action::kCount))));
}

// Peers call this from within a library call (join_peer installs it), so that actions also happen
// while the library is in the middle of its work. depth_ allows one level: an action started here
// may reach a peer again, but that peer then does nothing, which bounds the recursion.
void FuzzWorld::act_inside()
{
    if (depth_ != 0 || in_.empty())
        return;
    const auto action = static_cast<Action>(in_.pick(static_cast<size_t>(Action::kCount)));
    // Creating or destroying a module here could pull ports and records away from the library call
    // still running further up the stack. The byte that chose the action is spent all the same.
    if (action == Action::Create || action == Action::Destroy)
        return;
    depth_++;
    perform(action);
    depth_--;
}

void FuzzWorld::perform(Action action)
{
    switch (action) {
    case Action::Create: create_module(); break;
    case Action::Destroy: destroy_module(in_.pick(kModules)); break;
    case Action::JoinPeer: join_peer(); break;
    case Action::JoinModules: join_modules(); break;
    case Action::Part: part(); break;
    case Action::PartAny: part_any(); break;
    case Action::PartSide: part_side(); break;
    case Action::Rejoin: rejoin(); break;
    case Action::Reserve: reserve(); break;
    case Action::Release: release(); break;
    // The event is read even if no port was found, so the bytes that follow keep their meaning
    // whether or not the picked slot holds a module. An event takes 8 bytes, 5 for its fields and
    // 3 for its payload, and the payload takes 3 for an acknowledgement as well as for a divert.
    case Action::Event: {
        nyx_port *port = pick_port();
        Payload payload{};
        nyx_event event = pick_event(payload);
        if (port != nullptr)
            deliver(port, event);
        break;
    }
    case Action::Divert: divert(); break;
    case Action::Acknowledge: acknowledge(); break;
    case Action::ScriptPeer: script_peer(); break;
    case Action::IntLink: int_link(); break;
    case Action::Query: query(); break;
    case Action::ArmFailure: arm_failure(); break;
    case Action::Misuse: misuse(); break;
    case Action::kCount: break;
    }
}

/* Every diverted buffer has at most one outcome: in place, upstream,
 * dropped or refused; never before its receivers answered, and never left
 * for a drain with nothing to wait for. */
void FuzzWorld::check_ledger() const
{
    // All violations are printed before fail is called, since fail aborts and would otherwise show
    // only a count.
    const std::vector<std::string> &broken = watch_.ledger().violations();
    for (const std::string &violation : broken)
        std::fprintf(stderr, "%s\n", violation.c_str());
    if (!broken.empty())
        fail("%zu rules of the ledger of diverted buffers broken", broken.size());
}

void FuzzWorld::check() const
{
    check_ledger();
    for (nyx_module *module : modules_) {
        if (module == nullptr)
            continue;
        const std::vector<std::string> violations = ppbase_checks::record_violations(module);
        for (const std::string &violation : violations)
            std::fprintf(stderr, "%s\n", violation.c_str());
        if (!violations.empty())
            fail("%zu record rules broken in module %s", violations.size(), module->name);
    }
}

/* ---- Picking ------------------------------------------------------------ */

nyx_port *FuzzWorld::module_port(size_t module, int32_t direction, size_t index) const
{
    // Answers null for an empty module slot and for an index past the end of the port list, so
    // callers test the result before using it. A direction other than NYX_PORT_SRC selects the
    // sink ports.
    nyx_module *owner = modules_[module];
    if (owner == nullptr)
        return nullptr;
    nyx_list *ports = direction == NYX_PORT_SRC ? owner->src_ports : owner->sink_ports;
    return static_cast<nyx_port *>(ppbase_harness::host_list_element(ports, index));
}

nyx_port *FuzzWorld::pick_port(int32_t direction)
{
    // Read into a variable first because C++ leaves the order in which function arguments are
    // evaluated open. With both picks inside the call, the same input could choose different ports
    // under different compilers.
    const size_t module = in_.pick(kModules);
    return module_port(module, direction, in_.pick(BASE_MODULE_PORTS_PER_DIRECTION));
}

nyx_port *FuzzWorld::pick_port() { return pick_port(in_.flag() ? NYX_PORT_SRC : NYX_PORT_SINK); }

// May answer null, when there is no peer yet or the picked module slot is empty. Two calls can
// also answer the same port.
nyx_port *FuzzWorld::pick_endpoint()
{
    if (in_.flag()) {
        ScriptedPeer *peer = pick_peer();
        return peer ? peer->port() : nullptr;
    }
    return pick_port();
}

ScriptedPeer *FuzzWorld::pick_peer()
{
    // With no peers nothing is read from the input; pick(0) would divide by zero.
    return peers_.empty() ? nullptr : peers_[in_.pick(peers_.size())].get();
}

uint32_t FuzzWorld::pick_identity() { return in_.one_of(kIdentities); }

// The event points into payload, which is why the caller supplies it and has to keep it alive
// until the event has been handled.
nyx_event FuzzWorld::pick_event(Payload &payload)
{
    nyx_event event{};
    event.type = in_.one_of(kEventTypes);
    event.direction = in_.one_of(kEventDirections);
    event.identity = pick_identity();
    event.module_event_type = in_.one_of(kModuleEvents);
    // Null for one byte value in eight (0, 8, 16 and so on), so that handlers also meet an event
    // without data. Past the end of the input the byte is 0, which gives null too.
    event.module_event_data = (in_.byte() & 7) != 0 ? &payload : nullptr;
    fill_payload(event, payload);
    return event;
}

/* Every divert names a frame of its own: the library tells a sink port's
 * records apart by frame id and buffer index alone, so two buffers pending
 * under one key at one port could not be told apart by the ledger either.
 * Acknowledgements name one of the last frames, so that they meet. */
int32_t FuzzWorld::recent_frame() { return next_frame_ - 1 - static_cast<int32_t>(in_.pick(8)); }

void FuzzWorld::fill_payload(const nyx_event &event, Payload &payload)
{
    // The choice depends on module_event_type alone, even if event.type says the event is not a
    // module event or module_event_data is null. Such an event still uses up a frame number below.
    if (event.module_event_type == NYX_MODULE_EVENT_BUF_DIVERT_ACK) {
        // With next_frame_ at 10 this names a frame from 9 down to 2. Until eight frames have been
        // handed out, it can also name one that was never used.
        payload.ack.frame_id = recent_frame();
        payload.ack.buf_idx = static_cast<int32_t>(in_.pick(4));
        payload.ack.buf_dirty = in_.byte();
        return;
    }
    payload.divert.frame_id = next_frame_++;
    payload.divert.buf_idx = static_cast<int32_t>(in_.pick(4));
    payload.divert.acked_in_place = in_.byte();
    payload.divert.buf_dirty = in_.byte();
}

/* ---- Modules and joins -------------------------------------------------- */

void FuzzWorld::create_module()
{
    const size_t slot = in_.pick(kModules);
    // A filled slot is left alone; overwriting it would lose the module and everything it owns.
    if (modules_[slot] != nullptr)
        return;
    const std::string name = "m" + std::to_string(slot);
    modules_[slot] = base_module_init(name.c_str());
    // A null module is a legal answer, as an armed failure may have struck, and the slot stays
    // empty. A module that is returned must be complete.
    if (modules_[slot] != nullptr && modules_[slot]->module_private == nullptr)
        fail("base_module_init answered a module without its control record");
}

// Empties every stream slot of the module's ports through the watch, so that the ledger follows
// what each release does to pending buffers. The order of the two directions is variable because a
// stream may be released at the sinks while the sources still hold it, or the other way round.
void FuzzWorld::release_all(nyx_module *module, bool sources_first)
{
    for (nyx_list *ports : sources_first
                               ? std::vector<nyx_list *>{module->src_ports, module->sink_ports}
                               : std::vector<nyx_list *>{module->sink_ports, module->src_ports}) {
        // host_list_element answers null past the last port, which ends the loop.
        for (size_t i = 0;
             nyx_port *port = static_cast<nyx_port *>(ppbase_harness::host_list_element(ports, i));
             i++) {
            for (const base_port_stream_data &slot : port->port_private->streams) {
                if (slot.stream_info == nullptr)
                    continue;
                // Copied before the release, because a successful release empties the slot, while
                // the second try and the failure message still need the identity.
                const uint32_t identity = slot.stream_info->identity;
                /* Once more after a failure injected into the first try. */
                if (!watch_.release(port, identity) && !watch_.release(port, identity))
                    fail("%s refused to release its stream %x at tear-down", port->name, identity);
            }
            // Done only after the port's slots are empty: the slots point at records inside
            // streams_, and dropping a record earlier would leave a slot pointing at freed memory.
            forget_released(port);
        }
    }
}

// The steps depend on their order: joins are parted while both ends exist, streams are released
// next, and only then are the ports destroyed, as base_port_destroy is expected to refuse a port
// that still holds streams. The module goes last, and the emptied slot can be filled by
// create_module again.
void FuzzWorld::destroy_module(size_t slot)
{
    nyx_module *module = modules_[slot];
    if (module == nullptr)
        return;
    const std::vector<nyx_port *> ports = ppbase_checks::module_ports(module);
    // Either end counts, since a module port is end b in a join with a peer but may be end a or b,
    // or both, in a join between modules.
    auto touches_module = [&](const Joint &joint) {
        return std::find(ports.begin(), ports.end(), joint.a) != ports.end() ||
               std::find(ports.begin(), ports.end(), joint.b) != ports.end();
    };
    for (const Joint &joint : joints_) {
        if (touches_module(joint))
            part_joint(joint);
    }
    joints_.erase(std::remove_if(joints_.begin(), joints_.end(), touches_module), joints_.end());

    release_all(module, in_.flag());
    // Told after the last release and before the first port is destroyed, while the pointers still
    // name live ports.
    watch_.ledger().ports_released(ports);
    for (nyx_port *port : ports) {
        const base_port_private *priv = port->port_private;
        if (priv->reserved_count != 0 || priv->pending_acks != nullptr ||
            priv->pending_ack_count != 0)
            fail("%s keeps %d streams and %d pending acks after releasing all", port->name,
                 priv->reserved_count, priv->pending_ack_count);
        if (port->peer != nullptr)
            fail("%s keeps a peer after every join was parted", port->name);
        if (base_port_destroy(port) != 0)
            fail("base_port_destroy(%s) failed", port->name);
    }
    base_module_deinit(module);
    modules_[slot] = nullptr;
}

void FuzzWorld::join_peer()
{
    nyx_port *port = pick_port();
    if (port == nullptr)
        return;
    // An existing peer is reused if the flag says so or if no more may be made. With the flag set
    // but no peers yet, pick_peer answers null and a new one is made below.
    ScriptedPeer *peer = in_.flag() || peers_.size() == kMaxPeers ? pick_peer() : nullptr;
    if (peer == nullptr && peers_.size() < kMaxPeers) {
        // A new peer faces the opposite way, so that the two can be joined. A reused peer may face
        // the wrong way or be joined already; then the host may refuse, and no joint is recorded.
        const int32_t direction = port->direction == NYX_PORT_SRC ? NYX_PORT_SINK : NYX_PORT_SRC;
        peer = ScriptedPeer::make("peer" + std::to_string(peers_.size()), direction);
        if (peer == nullptr)
            return;
        // The callback captures this world, which outlives its peers because the destructor clears
        // them.
        peer->act_inside([this] { act_inside(); });
        // peers_ takes ownership here. The plain pointer stays usable below, since growing the
        // container does not move the peer itself.
        peers_.emplace_back(peer);
    }
    // The peer is end a and the module port end b; part_joint, part_side and rejoin rely on this
    // to handle the module port first.
    if (peer != nullptr && nyx_host_join_ports(peer->port(), port))
        joints_.push_back({peer->port(), port, true, true});
}

// Both picks may name the same module, which joins one of its sources to one of its own sinks.
void FuzzWorld::join_modules()
{
    const size_t from = in_.pick(kModules);
    const size_t to = in_.pick(kModules);
    nyx_port *src = module_port(from, NYX_PORT_SRC, in_.pick(BASE_MODULE_PORTS_PER_DIRECTION));
    nyx_port *sink = module_port(to, NYX_PORT_SINK, in_.pick(BASE_MODULE_PORTS_PER_DIRECTION));
    if (src != nullptr && sink != nullptr && nyx_host_join_ports(src, sink))
        joints_.push_back({src, sink, true, true});
}

void FuzzWorld::part()
{
    if (joints_.empty())
        return;
    const size_t index = in_.pick(joints_.size());
    // Copied and removed from joints_ before the ports are unlinked, so that nothing run during
    // the unlinking can pick this join again.
    const Joint joint = joints_[index];
    joints_.erase(joints_.begin() + static_cast<std::ptrdiff_t>(index));
    part_joint(joint);
}

// Calls the port's own unlink operation, for this side only. The other side keeps its link until
// it is unlinked in turn.
void FuzzWorld::unlink_side(nyx_port *port, nyx_port *peer)
{
    if (port->ext_unlink_func != nullptr)
        port->ext_unlink_func(nullptr, port, peer);
}

/* The sides still linked, the module port's first. */
void FuzzWorld::part_joint(const Joint &joint)
{
    if (joint.b_linked)
        unlink_side(joint.b, joint.a);
    if (joint.a_linked)
        unlink_side(joint.a, joint.b);
}

/* One side of a whole join at a time, as a host rejoining a pipeline does:
 * the module port's side first and then the other, or one side alone. */
void FuzzWorld::part_side()
{
    // 0 unlinks both sides, 1 only b and 2 only a. The joint stays in joints_ with its flags
    // updated, so that rejoin can find it and part_joint skips the sides already unlinked.
    const size_t how = in_.pick(3);
    if (joints_.empty())
        return;
    Joint &joint = joints_[in_.pick(joints_.size())];
    if (!joint.a_linked || !joint.b_linked)
        return;
    if (how != 2) {
        unlink_side(joint.b, joint.a);
        joint.b_linked = false;
    }
    if (how != 1) {
        unlink_side(joint.a, joint.b);
        joint.a_linked = false;
    }
}

/* The parted sides of a join linked again, the module port's first; a side
 * joined to another port meanwhile refuses, and the join stays as it is. */
void FuzzWorld::rejoin()
{
    if (joints_.empty())
        return;
    Joint &joint = joints_[in_.pick(joints_.size())];
    // A refusal leaves the flag false, so a later part_joint will not unlink a side that was never
    // linked again. Side a is tried even if b refused.
    if (!joint.b_linked && joint.b->ext_link_func != nullptr)
        joint.b_linked = joint.b->ext_link_func(nullptr, joint.b, joint.a) != NYX_FALSE;
    if (!joint.a_linked && joint.a->ext_link_func != nullptr)
        joint.a_linked = joint.a->ext_link_func(nullptr, joint.a, joint.b) != NYX_FALSE;
}

/* Parting what may not be joined: the ports refuse and say so. */
void FuzzWorld::part_any()
{
    nyx_port *a = pick_endpoint();
    nyx_port *b = pick_endpoint();
    // joints_ is not updated here, even if the two picks happen to be joined to each other.
    if (a != nullptr && b != nullptr)
        nyx_host_part_ports(a, b);
}

/* ---- Streams ------------------------------------------------------------ */

void FuzzWorld::forget_released(nyx_port *port)
{
    // The port's slots hold the addresses of these records, so streams_ has to be a container
    // whose elements stay in place when others are added or removed. Records still in a slot are
    // kept.
    streams_.remove_if([port](const HeldStream &held) {
        return held.port == port && !slot_points_at(port, &held.info);
    });
}

void FuzzWorld::reserve()
{
    nyx_port *port = pick_port();
    const uint32_t identity = pick_identity();
    const int32_t stream_type = in_.one_of(kStreamTypes);
    nyx_port_caps *peer_caps = in_.flag() ? &caps_ : nullptr;
    // Filled after peer_caps was chosen, but peer_caps points at this member, so the port sees the
    // new values. The bytes are read even if no caps are passed.
    caps_ = {static_cast<int32_t>(in_.byte()), in_.word()};
    if (port == nullptr)
        return;
    // Stored before the call because a port that accepts the stream keeps a pointer to this
    // record. If the port refuses, forget_released drops the record again.
    streams_.push_back({port, {identity, stream_type}});
    const nyx_stream_info *info = &streams_.back().info;
    const nyx_boolean reserved = nyx_host_reserve_stream(port, peer_caps, &streams_.back().info);
    // Checked both ways: an accepted stream must be in a slot by this very address, and a refused
    // one must have left no pointer behind.
    if ((reserved != 0) != slot_points_at(port, info))
        fail("%s answered %d to reserving %x, but its slots say otherwise", port->name, reserved,
             identity);
    forget_released(port);
}

void FuzzWorld::release()
{
    nyx_port *port = pick_port();
    const uint32_t identity = pick_identity();
    if (port == nullptr)
        return;
    // Looked up before the call, because afterwards the slot no longer tells whether the port held
    // the stream.
    const bool held = base_port_get_stream_data(port, identity) != nullptr;
    const nyx_boolean released = watch_.release(port, identity);
    if (released && !held)
        fail("%s released %x, which it did not hold", port->name, identity);
    /* A release needs no memory: whatever failure is armed, a held stream goes. */
    if (held && !released)
        fail("%s refused to release its stream %x", port->name, identity);
    // The two checks above leave only "held and released" or "neither", so the right side is false
    // here and the port must not hold the stream now, whichever case it was.
    if ((base_port_get_stream_data(port, identity) != nullptr) != (held && !released))
        fail("%s answered %d to releasing %x, which it %s, and %s it now", port->name, released,
             identity, held ? "held" : "did not hold", released ? "holds" : "does not hold");
    forget_released(port);
}

/* ---- Events ------------------------------------------------------------- */

void FuzzWorld::deliver(nyx_port *port, nyx_event &event)
{
    // Copied first because the handlers work on the caller's event through a pointer. They may
    // change its identity on the way, but the sender must get its own value back.
    const uint32_t identity = event.identity;
    watch_.deliver(port, &event);
    if (event.identity != identity)
        fail("an event delivered at %s came back with identity %x for %x", port->name,
             event.identity, identity);
}

/* A divert as an upstream module sends it, with a frame of its own. */
nyx_event FuzzWorld::pick_divert(Payload &payload)
{
    nyx_event event{};
    event.type = NYX_EVENT_TYPE_MODULE;
    event.direction = NYX_EVENT_DOWNSTREAM;
    event.identity = pick_identity();
    event.module_event_type = NYX_MODULE_EVENT_BUF_DIVERT;
    event.module_event_data = &payload;
    // Comes after module_event_type is set, since fill_payload decides by that field which kind of
    // payload to write.
    fill_payload(event, payload);
    return event;
}

void FuzzWorld::divert()
{
    nyx_port *sink = pick_port(NYX_PORT_SINK);
    Payload payload{};
    nyx_event event = pick_divert(payload);
    if (sink != nullptr)
        deliver(sink, event);
}

void FuzzWorld::acknowledge()
{
    ScriptedPeer *peer = pick_peer();
    const size_t choice = in_.byte();
    const bool dirty = in_.flag();
    // Braces evaluate their elements from left to right, so the three reads have a fixed order,
    // which function arguments would not have.
    SeenDivert buffer{pick_identity(), recent_frame(), static_cast<int32_t>(in_.pick(4))};
    if (peer == nullptr)
        return;
    // Three choices in four take a buffer this peer has really seen, the rest keep the made-up
    // one. With 5 seen, choice 7 gives 7 % 4 = 3 and so the buffer at 7 % 5 = 2, while choice 8
    // keeps the made-up buffer.
    if (!peer->seen().empty() && choice % 4 != 0)
        buffer = peer->seen()[choice % peer->seen().size()];
    peer->acknowledge(buffer, dirty);
}

void FuzzWorld::script_peer()
{
    ScriptedPeer *peer = pick_peer();
    const auto answer = static_cast<PeerAnswer>(in_.pick(static_cast<size_t>(PeerAnswer::kCount)));
    const bool dirty = in_.flag();
    // False for one byte value in four, so most scripted answers report success.
    const nyx_boolean result = (in_.byte() & 3) != 0 ? NYX_TRUE : NYX_FALSE;
    if (peer != nullptr)
        peer->script(answer, dirty, result);
}

/* ---- Derived-module calls ------------------------------------------------ */

void FuzzWorld::int_link()
{
    const size_t module = in_.pick(kModules);
    nyx_port *src = module_port(module, NYX_PORT_SRC, in_.pick(BASE_MODULE_PORTS_PER_DIRECTION));
    nyx_port *sink = module_port(module, NYX_PORT_SINK, in_.pick(BASE_MODULE_PORTS_PER_DIRECTION));
    const uint32_t identity = pick_identity();
    // Both ports come from one module, so an empty slot leaves nothing to link. A refusal, -1, is
    // as valid an answer as 0.
    if (modules_[module] == nullptr)
        return;
    /* The function refuses NULL ports itself. */
    const int32_t linked = base_port_int_link(src, sink, identity);
    if (linked != 0 && linked != -1)
        fail("base_port_int_link answered %d", linked);
}

void FuzzWorld::query()
{
    const size_t which = in_.pick(9);
    nyx_module *module = modules_[in_.pick(kModules)];
    nyx_port *port = pick_port();
    const uint32_t identity = pick_identity();
    Payload payload{};
    nyx_event event = pick_event(payload);
    const int32_t direction = in_.one_of(kDirections);
    if (module == nullptr || port == nullptr)
        return;
    nyx_port *other = pick_port(NYX_PORT_SINK);
    switch (which) {
    case 0: {
        const base_port_stream_data *slot = base_port_get_stream_data(port, identity);
        const base_port_stream_data *slots = port->port_private->streams;
        if (slot != nullptr && (slot < slots || slot >= slots + BASE_PORT_MAX_STREAMS ||
                                slot->stream_info->identity != identity))
            fail("get_stream_data(%s, %x) answered a slot that does not hold it", port->name,
                 identity);
        break;
    }
    case 1:
        if (other != nullptr && port->direction == NYX_PORT_SRC) {
            const int32_t fits = base_port_check_sink_port_compatability(port, other);
            if (fits != 0 && fits != 1)
                fail("check_sink_port_compatability answered %d", fits);
        }
        break;
    case 2:
        check_found_ports(base_module_get_ports_for_identity(module, identity, direction), identity,
                          direction);
        break;
    case 3:
    case 4: {
        const uint32_t sent_identity = event.identity;
        if (which == 3)
            base_module_process_upstream_event(module, port, &event);
        else
            base_module_process_downstream_event(module, port, &event);
        if (event.identity != sent_identity)
            fail("process_*_event changed the event's identity");
        break;
    }
    case 5:
        if (base_port_init_port_data(port) != 0)
            fail("base_port_init_port_data answered non-zero");
        break;
    case 6: { /* the host's module operations */
        const auto type = static_cast<uint32_t>(direction);
        uint32_t held = ~type;
        module->set_mod(module, type, identity);
        if (!nyx_host_module_type(module, identity, &held) || held != type)
            fail("set_mod(%u, %x) left the host without that type", type, identity);
        module->query_mod(module, (identity & 1) != 0 ? &parent_word_ : nullptr);
        break;
    }
    case 7:
        module->aux_op_1();
        module->aux_op_2();
        module->aux_op_3();
        break;
    default:
        base_module_set_parent(module, &parent_word_);
        if (module->module_private->parent != &parent_word_)
            fail("set_parent did not store the parent");
        break;
    }
}

void FuzzWorld::arm_failure()
{
    const size_t kind = in_.pick(4);
    /* Mostly the next call; a module makes 16 ports, 17 mallocs and 32 list
     * nodes, the fuzzer one module at a time. */
    constexpr int32_t kCountdowns[] = {1, 1, 1, 1, 2, 3, 5, 9, 17, 24, 33};
    // k counts calls: 1 fails the next one. Modules are created one per action, so 1 or 2 is
    // enough for kind 1. For list nodes, 33 is just past the 32 of a whole module, so the failure
    // can strike in a later action.
    const int32_t k = kind == 1 ? static_cast<int32_t>(1 + in_.pick(2)) : in_.one_of(kCountdowns);
    if (kind == 0)
        nyx_host_fail_port_create(k);
    else if (kind == 1)
        nyx_host_fail_module_create(k);
    else if (kind == 2)
        malloc_faults_fail_nth(k);
    else
        nyx_host_fail_list_append(k);
}

/* ---- Misuse ------------------------------------------------------------- */

void FuzzWorld::misuse()
{
    switch (in_.pick(4)) {
    case 0: answer_twice(); break;
    case 1: destroy_holding(); break;
    case 2: divert_at_source(); break;
    default: deliver_to_own_peer(); break;
    }
}

/* The second answer for one send is refused; the ledger tells whether either
 * completed the buffer early. */
void FuzzWorld::answer_twice()
{
    ScriptedPeer *peer = pick_peer();
    const bool dirty = in_.flag();
    if (peer == nullptr || peer->seen().empty())
        return;
    // A copy, since the peer's list may change while the first answer is being handled.
    const SeenDivert buffer = peer->seen().back();
    peer->acknowledge(buffer, dirty);
    peer->acknowledge(buffer, dirty);
}

void FuzzWorld::destroy_holding()
{
    nyx_port *port = pick_port();
    if (port == nullptr || port->port_private->reserved_count == 0)
        return;
    // The refusal must be -1 and must leave port_private in place, because the port stays in use
    // and its streams are released later.
    if (base_port_destroy(port) != -1 || port->port_private == nullptr)
        fail("base_port_destroy(%s) took a port that holds %d streams", port->name,
             port->port_private ? port->port_private->reserved_count : -1);
}

void FuzzWorld::divert_at_source()
{
    nyx_port *port = pick_port(NYX_PORT_SRC);
    Payload payload{};
    nyx_event event = pick_divert(payload);
    if (port == nullptr)
        return;
    // The handler gets the payload by pointer, so a copy is needed to show that a refused divert
    // left the payload and the count of pending acknowledgements as they were.
    const Payload before = payload;
    const int32_t pending = port->port_private->pending_ack_count;
    if (base_port_handle_buf_divert(port, &event) != -1 ||
        payload.divert.acked_in_place != before.divert.acked_in_place ||
        payload.divert.buf_dirty != before.divert.buf_dirty ||
        port->port_private->pending_ack_count != pending)
        fail("a divert handed to source port %s was taken", port->name);
}

/* As a foreign host that joined a port to itself without asking it: every
 * event there comes back at once, and is refused. */
void FuzzWorld::deliver_to_own_peer()
{
    nyx_port *port = pick_port();
    Payload payload{};
    nyx_event event = pick_event(payload);
    // A port that has a peer is left out, since the assignment below would overwrite a real link.
    if (port == nullptr || port->peer != nullptr)
        return;
    port->peer = port;
    deliver(port, event);
    // Put back to null, the value tested above; otherwise destroy_module would report that the
    // port keeps a peer.
    port->peer = nullptr;
}

} // namespace fuzz
