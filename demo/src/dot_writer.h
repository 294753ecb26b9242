/* Writes an assembled topology as a Graphviz digraph: each module a cluster,
 * its ports in use as nodes, peer links between ports, and the internal links
 * of every stream identity, read from the ports themselves. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base_port.h"

namespace ppdemo {

struct DotCluster {
    std::string id;
    std::string label;
    std::vector<nyx_port *> ports; /* ports with neither peer nor stream are left out */
};

/* 0 when written, else the errno of the step that failed. */
int write_topology_dot(const std::string &path, const std::vector<DotCluster> &clusters,
                       const std::vector<uint32_t> &identities);

} // namespace ppdemo
