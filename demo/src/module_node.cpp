/* ModuleNode: a module made, reserved and torn down in the host's order;
 * see module_node.h. */
#include "module_node.h"

#include <cstdio>

#include "delivery_names.h"
#include "ppbase_harness/host_lists.h"

namespace ppdemo {
namespace {

nyx_module *make_module(const ModuleSource &source, const std::string &name)
{
    const DeliveringStep step(source.loaded()
                                  ? "ppbase_module_create(\"" + name + "\") of " + source.library()
                                  : "base_module_init(\"" + name + "\")");
    return source.create(name.c_str());
}

/* The module's exits as the ledger of entry sees them. */
std::vector<LedgerExit> ledger_exits(const TopologyModule &plan, size_t entry)
{
    std::vector<LedgerExit> exits;
    for (const TopologyExit &exit : plan.exits)
        exits.push_back({((exit.linked_entries >> entry) & 1u) != 0, exit.to_consumer});
    return exits;
}

} // namespace

ModuleNode::ModuleNode(const TopologyModule &plan, const ModuleSource &source, int32_t frames,
                       int32_t streams)
    : plan_(plan), source_(source), harness_(make_module(source, plan.name))
{
    for (size_t e = 0; e < plan.entries.size(); e++)
        ledgers_.push_back(std::make_unique<Ledger>(frames, streams, ledger_exits(plan, e)));
}

/* A source port links to one sink port, the lowest that holds its streams. */
size_t ModuleNode::linked_entry(size_t exit) const
{
    const uint32_t linked = plan_.exits[exit].linked_entries;
    for (size_t e = 0; e < ledgers_.size(); e++) {
        if (((linked >> e) & 1u) != 0)
            return e;
    }
    return 0;
}

std::string ModuleNode::made_by() const
{
    return source_.loaded() ? source_.library() : "base_module_init";
}

nyx_port *ModuleNode::entry_port(size_t entry) const
{
    return harness_.sink_port(static_cast<size_t>(plan_.entries[entry].sink_index));
}

nyx_port *ModuleNode::exit_port(size_t exit) const
{
    return harness_.src_port(static_cast<size_t>(plan_.exits[exit].src_index));
}

bool ModuleNode::reserve(nyx_port *port, const std::vector<uint32_t> &streams,
                         nyx_port_caps *peer_caps, std::string &error)
{
    for (uint32_t identity : streams) {
        char what[128];
        std::snprintf(what, sizeof(what), "the reservation of stream 0x%x at %s", identity,
                      port->name);
        const DeliveringStep step(what);
        if (harness_.reserve(port, identity, 0, peer_caps) != NYX_TRUE) {
            std::snprintf(what, sizeof(what), "%s refused stream 0x%x", port->name, identity);
            error = what;
            return false;
        }
        reserved_.push_back({port, identity});
    }
    return true;
}

bool ModuleNode::reserve_entry(size_t entry, nyx_port_caps *peer_caps, std::string &error)
{
    return reserve(entry_port(entry), plan_.entries[entry].streams, peer_caps, error);
}

bool ModuleNode::reserve_exit(size_t exit, nyx_port_caps *peer_caps, std::string &error)
{
    return reserve(exit_port(exit), plan_.exits[exit].streams, peer_caps, error);
}

std::vector<PendingRecord> ModuleNode::pending() const
{
    std::vector<PendingRecord> pending;
    for (size_t e = 0; e < plan_.entries.size(); e++) {
        nyx_port *sink = entry_port(e);
        base_port_private *priv = sink->port_private;
        PendingRecord first;
        first.port = sink->name;
        pthread_mutex_lock(&priv->pending_lock);
        first.count = priv->pending_ack_count;
        if (const auto *record =
                ppbase_harness::host_list_element<base_pending_ack>(priv->pending_acks, 0)) {
            first.frame_id = record->frame_id;
            first.buf_idx = record->buf_idx;
            first.identity = record->identity;
            first.owed = record->ack_count;
        }
        pthread_mutex_unlock(&priv->pending_lock);
        pending.push_back(first);
    }
    return pending;
}

void ModuleNode::release_streams()
{
    for (auto it = reserved_.rbegin(); it != reserved_.rend(); ++it) {
        char what[128];
        std::snprintf(what, sizeof(what), "the release of stream 0x%x at %s", it->identity,
                      it->port->name);
        const DeliveringStep step(what);
        harness_.release(it->port, it->identity);
    }
    reserved_.clear();
}

void ModuleNode::tear_down()
{
    if (harness_.module() == nullptr)
        return;
    if (source_.has_destroy()) {
        nyx_module *module;
        {
            const DeliveringStep step("the parting of module " + name() + "'s peers");
            module = harness_.hand_back();
        }
        const DeliveringStep step("ppbase_module_destroy of module " + name() + " (" +
                                  source_.library() + ")");
        source_.destroy(module);
        return;
    }
    const DeliveringStep step("the tear-down of module " + name() +
                              " (base_port_destroy of each port, base_module_deinit)");
    harness_.destroy();
}

} // namespace ppdemo
