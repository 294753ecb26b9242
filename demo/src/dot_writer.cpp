/* DOT output of a topology; see dot_writer.h. Port names are the node ids:
 * the host names every port of a pipeline differently. A peer link is drawn
 * once, from its source port, so both ends are in some cluster. */
#include "dot_writer.h"

#include <cstdio>

#include "file_writer.h"

namespace ppdemo {
namespace {

/* One colour per stream slot, in identity order. */
constexpr const char *kStreamColours[BASE_PORT_MAX_STREAMS] = {"#1f77b4", "#d62728", "#2ca02c",
                                                               "#9467bd"};

/* Only the library's ports have stream slots to read. */
bool has_slots(const nyx_port *port) { return port->port_private != nullptr; }

std::string held_identities(nyx_port *port, const std::vector<uint32_t> &identities)
{
    std::string held;
    for (uint32_t identity : identities) {
        if (!has_slots(port) || base_port_get_stream_data(port, identity) == nullptr)
            continue;
        char text[16];
        std::snprintf(text, sizeof(text), " 0x%x", identity);
        held += text;
    }
    return held.empty() ? held : "\\nstreams" + held;
}

void write_port(std::FILE *out, nyx_port *port, const std::vector<uint32_t> &identities)
{
    const bool sink = port->direction == NYX_PORT_SINK;
    std::fprintf(out, "    \"%s\" [label=\"%s\\n(%s)%s\", fillcolor=\"%s\"];\n", port->name,
                 port->name, sink ? "sink" : "src", held_identities(port, identities).c_str(),
                 sink ? "#dbe9f6" : "#e3f3dc");
}

void write_cluster(std::FILE *out, const DotCluster &cluster,
                   const std::vector<uint32_t> &identities)
{
    std::fprintf(out, "  subgraph \"cluster_%s\" {\n", cluster.id.c_str());
    for (nyx_port *port : cluster.ports)
        write_port(out, port, identities);
    std::fprintf(out, "    label=\"%s\";\n", cluster.label.c_str());
    std::fprintf(out, "  }\n");
}

/* A peer link once, from the end that sends downstream. */
void write_peer_links(std::FILE *out, const DotCluster &cluster)
{
    for (nyx_port *port : cluster.ports) {
        if (port->direction == NYX_PORT_SRC && port->peer != nullptr)
            std::fprintf(out, "  \"%s\" -> \"%s\" [label=\"peer\", penwidth=2];\n", port->name,
                         port->peer->name);
    }
}

/* Internal links as the sink ports' slots list them. */
void write_internal_links(std::FILE *out, const DotCluster &cluster,
                          const std::vector<uint32_t> &identities)
{
    for (nyx_port *port : cluster.ports) {
        if (port->direction != NYX_PORT_SINK || !has_slots(port))
            continue;
        for (size_t s = 0; s < identities.size(); s++) {
            const base_port_stream_data *slot = base_port_get_stream_data(port, identities[s]);
            if (slot == nullptr)
                continue;
            for (nyx_list *node = slot->int_link_list; node != nullptr;
                 node = node->next_count != 0 ? node->next[0] : nullptr) {
                std::fprintf(out,
                             "  \"%s\" -> \"%s\" [label=\"0x%x\", style=dashed, color=\"%s\", "
                             "fontcolor=\"%s\"];\n",
                             port->name, static_cast<nyx_port *>(node->data)->name, identities[s],
                             kStreamColours[s % BASE_PORT_MAX_STREAMS],
                             kStreamColours[s % BASE_PORT_MAX_STREAMS]);
            }
        }
    }
}

} // namespace

int write_topology_dot(const std::string &path, const std::vector<DotCluster> &clusters,
                       const std::vector<uint32_t> &identities)
{
    return write_file(path, [&](std::FILE *out) {
        std::fprintf(out, "digraph ppbase_pipeline {\n"
                          "  rankdir=LR;\n"
                          "  fontname=\"Helvetica\";\n"
                          "  node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\"];\n"
                          "  edge [fontname=\"Helvetica\", fontsize=10];\n");
        for (const DotCluster &cluster : clusters)
            write_cluster(out, cluster, identities);
        for (const DotCluster &cluster : clusters)
            write_peer_links(out, cluster);
        for (const DotCluster &cluster : clusters)
            write_internal_links(out, cluster, identities);
        std::fprintf(out, "}\n");
    });
}

} // namespace ppdemo
