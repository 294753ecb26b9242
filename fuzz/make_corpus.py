#!/usr/bin/env python3
"""Writes the fuzzer's seed inputs into fuzz/corpus/: short scripts of host
actions in the byte encoding that FuzzWorld reads (fuzz_world.cpp), each
leading the fuzzer to one part of the library it would reach slowly alone.
Seeds are only starting points: libFuzzer mutates them, and a seed that no
longer matches the encoding exactly still runs. Run from the project root."""
import os

ACTIONS = ['Create', 'Destroy', 'JoinPeer', 'JoinModules', 'Part', 'PartAny', 'PartSide',
           'Rejoin', 'Reserve', 'Release', 'Event', 'Divert', 'Acknowledge', 'ScriptPeer', 'IntLink', 'Query',
           'ArmFailure', 'Misuse']
A = {name: code for code, name in enumerate(ACTIONS)}
SRC, SINK = 1, 0  # the direction flag: odd picks a source port
IDENTITY = {0x101: 0, 0x102: 1, 0x201: 2, 0x202: 3}  # indices into kIdentities
ANSWER = {'InPlace': 0, 'Later': 1, 'LeaveAlone': 2, 'AckInside': 3, 'ActInside': 4}
MODULE_EVENT = {38: 0, 39: 1, 0: 2}  # indices into kModuleEvents
EVENT_TYPE = {1: 1, 2: 2}            # indices into kEventTypes
FAILURE = {'port_create': 0, 'module_create': 1, 'malloc': 2, 'list_append': 3}
COUNTDOWNS = [1, 1, 1, 1, 2, 3, 5, 9, 17, 24, 33]  # kCountdowns


EMPTY_RESULT = {1: 0, 0: 1, 2: 2, -1: 3}  # indices into kEmptyTraverseResults
FIND_TYPE = {(1, 0): 0, (2, 0): 1, (-1, 1): 2, (0, 7): 3}  # into kFindTypeAnswers


class Script:
    def __init__(self, relocating=True, stops_at_zero=True, empty_result=1, find_type=(1, 0)):
        """The host's choices come first: the byte that choose_host reads."""
        self.bytes = bytearray()
        self.put((0 if relocating else 1) | (0 if stops_at_zero else 2)
                 | EMPTY_RESULT[empty_result] << 2 | FIND_TYPE[find_type] << 4)

    def put(self, *values):
        self.bytes += bytes(values)

    def port(self, module, direction, index):
        self.put(direction, module, index)

    def create(self, module):
        self.put(A['Create'], module)

    def destroy(self, module, sources_first=1):
        self.put(A['Destroy'], module, sources_first)

    def join_peer(self, module, direction, index):
        self.put(A['JoinPeer'])
        self.port(module, direction, index)
        self.put(0)  # a new peer

    def join_modules(self, upper, lower, src_index, sink_index):
        self.put(A['JoinModules'], upper, lower, src_index, sink_index)

    def reserve(self, module, direction, index, identity, stream_type=0, with_caps=0):
        self.put(A['Reserve'])
        self.port(module, direction, index)
        self.put(IDENTITY[identity], stream_type, with_caps, 2, 0x11, 0x22, 0x33, 0x44)

    def release(self, module, direction, index, identity):
        self.put(A['Release'])
        self.port(module, direction, index)
        self.put(IDENTITY[identity])

    def divert(self, module, sink_index, identity, buf_idx):
        # every divert takes the next frame id
        self.put(A['Divert'], module, sink_index, IDENTITY[identity], buf_idx, 0, 0)

    def script_peer(self, peer, answer, dirty=0, result=1):
        """result: what the peer's event function answers (0 FALSE)."""
        self.put(A['ScriptPeer'], peer, ANSWER[answer], dirty, result)

    def acknowledge(self, peer, dirty=0):
        self.put(A['Acknowledge'], peer, 1, dirty, 0, 0, 0)  # the peer's last divert

    def event(self, module, direction, index, event_type, downstream, identity, module_event,
              key=(0, 0)):
        """key: for an acknowledgement (39), how many frames back and the
        buffer index; for any other event the buffer index alone counts."""
        self.put(A['Event'])
        self.port(module, direction, index)
        self.put(EVENT_TYPE[event_type], downstream, IDENTITY[identity],
                 MODULE_EVENT[module_event], 1)
        if module_event == 39:
            self.put(key[0], key[1], 0)
        else:
            self.put(key[1], 0, 0)

    def int_link(self, module, src_index, sink_index, identity):
        self.put(A['IntLink'], module, src_index, sink_index, IDENTITY[identity])

    def set_mod(self, module, identity, type_index):
        """The host's set_mod on the module: type kDirections[type_index]."""
        self.put(A['Query'], 6, module)
        self.port(module, SINK, 0)
        self.put(IDENTITY[identity])
        self.put(1, 0, 0, MODULE_EVENT[0], 1, 0, 0, 0)  # the unread event
        self.put(type_index, module, 0)

    def part_side(self, joint, how):
        """how: 0 the module port's side, then the other; 1 the module port's
        side alone; 2 the other side alone."""
        self.put(A['PartSide'], how, joint)

    def rejoin(self, joint):
        self.put(A['Rejoin'], joint)

    def arm(self, failure, k):
        """k: the k-th call from now fails; one of COUNTDOWNS, or 1 or 2 for
        module_create."""
        self.put(A['ArmFailure'], FAILURE[failure],
                 k - 1 if failure == 'module_create' else COUNTDOWNS.index(k))


def divert_acknowledged_later():
    s = Script()
    s.create(0)
    s.join_peer(0, SINK, 0)
    s.join_peer(0, SRC, 0)
    s.join_peer(0, SRC, 1)
    s.reserve(0, SINK, 0, 0x101)
    s.reserve(0, SRC, 0, 0x101)
    s.reserve(0, SRC, 1, 0x101, stream_type=2)
    s.script_peer(1, 'Later')
    s.divert(0, 0, 0x101, 1)
    s.acknowledge(1, dirty=1)
    s.event(0, SINK, 0, 1, 1, 0x101, 0)
    s.event(0, SRC, 0, 1, 0, 0x101, 0)
    s.release(0, SRC, 0, 0x101)
    s.release(0, SINK, 0, 0x101)
    s.destroy(0)
    return s


def two_modules_in_a_row():
    s = Script()
    s.create(0)
    s.create(1)
    s.join_peer(0, SINK, 0)
    s.join_modules(0, 1, 0, 0)
    s.join_peer(1, SRC, 0)
    for module in (0, 1):
        s.reserve(module, SINK, 0, 0x201)
        s.reserve(module, SRC, 0, 0x201)
    s.script_peer(1, 'Later')
    s.divert(0, 0, 0x201, 2)
    s.acknowledge(1)
    s.destroy(1, 0)
    s.destroy(0)
    return s


def release_inside_a_send():
    s = Script()
    s.create(0)
    s.join_peer(0, SINK, 0)
    s.join_peer(0, SRC, 0)
    s.reserve(0, SINK, 0, 0x102)
    s.reserve(0, SRC, 0, 0x102)
    s.script_peer(1, 'ActInside')
    s.divert(0, 0, 0x102, 1)
    s.release(0, SINK, 0, 0x102)  # runs inside the send
    s.destroy(0)
    return s


def slots_and_links():
    s = Script()
    s.create(2)
    for identity in (0x101, 0x102, 0x201, 0x202):
        s.reserve(2, SINK, 1, identity, stream_type=2, with_caps=1)
    s.reserve(2, SINK, 1, 0x101)  # a fifth, refused
    s.reserve(2, SINK, 2, 0x101)
    s.reserve(2, SRC, 3, 0x101)
    s.int_link(2, 3, 2, 0x101)
    s.int_link(2, 3, 1, 0x101)
    s.release(2, SINK, 1, 0x101)
    s.release(2, SINK, 1, 0x101)
    s.destroy(2, 0)
    return s


def injected_failures():
    s = Script()
    s.arm('port_create', 5)
    s.create(0)
    s.join_peer(0, SINK, 0)
    s.join_peer(0, SRC, 0)
    s.reserve(0, SINK, 0, 0x101)
    s.reserve(0, SRC, 0, 0x101)
    s.arm('list_append', 1)
    s.reserve(0, SRC, 1, 0x101)
    s.arm('malloc', 1)
    s.divert(0, 0, 0x101, 0)
    s.arm('module_create', 1)
    s.create(1)
    s.destroy(0)
    return s


def nested_ack_and_bounce():
    s = Script()
    s.create(0)
    s.join_peer(0, SINK, 0)
    s.join_peer(0, SRC, 0)
    s.join_peer(0, SRC, 1)
    for direction, index in ((SINK, 0), (SRC, 0), (SRC, 1)):
        s.reserve(0, direction, index, 0x202)
    s.script_peer(1, 'AckInside', dirty=1)
    s.script_peer(2, 'InPlace')
    s.divert(0, 0, 0x202, 3)
    s.event(0, SINK, 0, 2, 0, 0x202, 39, key=(0, 3))  # upstream at a sink port: bounced
    s.put(A['Part'], 0)
    s.put(A['PartAny'], 0, SINK, 0, 0, 1, 1)
    s.destroy(0)
    return s


def ring_of_two_and_misuse():
    s = Script()
    s.create(0)
    s.create(1)
    s.join_modules(0, 1, 0, 0)  # m0's source 0 to m1's sink 0
    s.join_modules(1, 0, 0, 0)  # and back: a ring
    for module in (0, 1):
        s.reserve(module, SINK, 0, 0x101)
        s.reserve(module, SRC, 0, 0x101)
    s.event(0, SINK, 0, 1, 1, 0x101, 0)  # round the ring, refused where it comes back
    s.divert(0, 0, 0x101, 0)
    s.join_peer(0, SRC, 1)
    s.reserve(0, SRC, 1, 0x101)
    s.script_peer(0, 'Later')
    s.divert(0, 0, 0x101, 1)
    s.put(A['Misuse'], 0, 0, 0)         # the peer answers twice
    s.put(A['Misuse'], 1, SINK, 0, 0)   # destroy a sink port holding a stream
    s.put(A['Misuse'], 2, 0, 0, 0, 0, 0, 0)  # a divert at a source port
    s.put(A['Misuse'], 3, SINK, 1, 1, 1, 1, 0, 0, 0, 0, 0)  # a port its own peer
    s.destroy(1)
    s.destroy(0)
    return s


def parted_while_out():
    s = Script()
    s.create(0)
    s.join_peer(0, SINK, 0)  # joint 0, peer 0 upstream
    s.join_peer(0, SRC, 0)   # joint 1, peer 1
    s.join_peer(0, SRC, 1)   # joint 2, peer 2
    for direction, index in ((SINK, 0), (SRC, 0), (SRC, 1)):
        s.reserve(0, direction, index, 0x101)
    s.script_peer(1, 'Later')
    s.script_peer(2, 'Later')
    s.divert(0, 0, 0x101, 0)
    s.part_side(1, 1)        # the module's side of peer 1 alone
    s.acknowledge(1)         # through peer 1's own side, still joined
    s.acknowledge(2)
    s.divert(0, 0, 0x101, 1)  # reaches peer 2 only
    s.acknowledge(2)
    s.rejoin(1)
    s.divert(0, 0, 0x101, 2)
    s.part_side(2, 0)        # both sides of peer 2: it cannot answer
    s.acknowledge(2)
    s.acknowledge(1)
    s.rejoin(2)
    s.release(0, SINK, 0, 0x101)
    s.destroy(0)
    return s


def parted_inside_its_own_send():
    """A receiver that gets a divert parts the module's side of its join from
    inside its own send and answers FALSE; the other receiver answers in
    place. The first still holds the buffer and may answer through its own
    side, so the divert must not read acknowledged in place."""
    s = Script()
    s.create(0)
    s.join_peer(0, SINK, 0)  # joint 0, peer 0 upstream
    s.join_peer(0, SRC, 0)   # joint 1, peer 1
    s.join_peer(0, SRC, 1)   # joint 2, peer 2
    for direction, index in ((SINK, 0), (SRC, 0), (SRC, 1)):
        s.reserve(0, direction, index, 0x101)
    s.script_peer(1, 'ActInside', result=0)
    s.script_peer(2, 'InPlace')
    s.divert(0, 0, 0x101, 0)
    s.part_side(1, 1)        # run inside peer 1's send: the module's side alone
    s.acknowledge(1)         # through peer 1's own side, still joined
    s.release(0, SINK, 0, 0x101)
    s.destroy(0)
    return s


def go_on_and_empty_false():
    """A host that goes on past a refusal, answers 0 for an empty list and
    -1 from find_type for a type it holds: set_mod twice, an event refused by the first of two consumers, one at a slot without
    links, and a divert acknowledged later whose upstream peer refuses."""
    s = Script(stops_at_zero=False, empty_result=0, find_type=(-1, 1))
    s.create(0)
    s.join_peer(0, SINK, 0)
    s.join_peer(0, SRC, 0)
    s.join_peer(0, SRC, 1)
    for direction, index in ((SINK, 0), (SRC, 0), (SRC, 1)):
        s.reserve(0, direction, index, 0x202)
    s.set_mod(0, 0x202, 0)
    s.set_mod(0, 0x202, 3)  # the type replaced, find_type answering -1 for it
    s.reserve(0, SINK, 1, 0x201)  # no source takes it: its slot links nothing
    s.script_peer(1, 'Later', result=0)
    s.event(0, SINK, 0, 1, 0, 0x202, 0)  # downstream: kEventDirections[0]
    s.event(0, SINK, 1, 1, 0, 0x201, 0)
    s.divert(0, 0, 0x202, 1)
    s.script_peer(0, 'InPlace', result=0)
    s.acknowledge(1)
    s.destroy(0)
    return s


def nodes_in_place():
    """The host that keeps its list nodes where it made them."""
    s = divert_acknowledged_later()
    s.bytes[0] |= 1
    return s


SEEDS = [divert_acknowledged_later, two_modules_in_a_row, release_inside_a_send,
         slots_and_links, injected_failures, nested_ack_and_bounce, ring_of_two_and_misuse,
         parted_while_out, parted_inside_its_own_send, go_on_and_empty_false, nodes_in_place]

if __name__ == '__main__':
    os.makedirs('fuzz/corpus', exist_ok=True)
    for seed in SEEDS:
        with open(os.path.join('fuzz/corpus', seed.__name__), 'wb') as out:
            out.write(seed().bytes)
