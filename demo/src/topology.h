/* What a description assembles to: for each module the sink ports its inputs
 * take and the source ports its outputs take, with the streams each one
 * reserves and the sink ports that a plain base module links each source
 * port to; the consumers; and the rings, where a branch goes back to an
 * element upstream of itself. Modules are listed in the order the host
 * joins them: every module after those that feed it. The one source feeds
 * the first module's first sink port.
 * Plain data; thread-bound. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "description.h"

namespace ppdemo {

/* A sink port of a module with something joined to it. */
struct TopologyEntry {
    int32_t sink_index = 0;
    std::vector<uint32_t> streams;
    bool from_source = false; /* else from module from_module's exit from_exit */
    size_t from_module = 0;
    size_t from_exit = 0;
};

/* A source port of a module with something joined to it. */
struct TopologyExit {
    int32_t src_index = 0;
    std::vector<uint32_t> streams;
    uint32_t linked_entries = 0; /* bit n: linked to entry n, as the base module links it */
    bool to_consumer = false;    /* else to module target's entry target_entry */
    size_t target = 0;           /* consumer index, or module index */
    size_t target_entry = 0;
    /* Closes a ring: sends into the target's entry, whose peer stays the
     * port that feeds it, so that what goes round comes back to a port
     * still delivering it. */
    bool ring_back = false;
    size_t ring = 0;
};

struct TopologyModule {
    std::string name;
    std::string path; /* "" for the base module */
    std::vector<TopologyEntry> entries;
    std::vector<TopologyExit> exits;
    std::vector<uint32_t> carried; /* every stream its entries reserve */
};

struct TopologySinks {
    std::string name;
    size_t module = 0;
    AnswerMode answer = AnswerMode::Mixed;
    double deferred_ratio = 0;
    double dirty_ratio = 0;
    int32_t threads = 0;
    std::vector<uint32_t> streams;
    std::vector<size_t> consumers;
};

struct TopologyConsumer {
    size_t sinks = 0;
    size_t module = 0;
    size_t exit = 0;
};

struct Topology {
    std::string source_name;
    std::vector<uint32_t> identities; /* the streams the source diverts on: its link's */
    std::vector<TopologyModule> modules;
    std::vector<TopologySinks> sinks;
    std::vector<TopologyConsumer> consumers;
    std::vector<std::string> rings; /* "first -> second -> first" */
};

/* False with error saying what cannot be assembled. */
bool build_topology(const Description &description, Topology &topology, std::string &error);

/* Copies of the downstream event with identity that reach consumers from
 * module's entries; a ring's way back counts none (it is refused there). */
int64_t consumers_reached(const Topology &topology, size_t module, uint32_t identity);

} // namespace ppdemo
