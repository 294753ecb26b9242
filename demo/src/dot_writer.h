/* Writes an assembled topology as a Graphviz digraph: each module (or group
 * of peers) a cluster, every port of it a node with the streams it holds,
 * peer links between ports, and the internal links of every stream
 * identity, read from the ports themselves. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base_port.h"

namespace ppdemo {

struct DotCluster {
    std::string id;
    std::string label;
    std::vector<nyx_port *> ports; /* every one drawn, idle or not */
};

/* 0 when written, else the errno of the step that failed. */
int write_topology_dot(const std::string &path, const std::vector<DotCluster> &clusters,
                       const std::vector<uint32_t> &identities);

} // namespace ppdemo
