/* One module of the pipeline: made by its source (the base module, or a
 * derived module's library), taken by a ModuleHarness that joins a peer to
 * each of its ports, the streams the topology gives reserved on its ports
 * in the host's order, and the runner's ledgers of the buffers diverted
 * into it, one per sink port joined. Released, parted and destroyed in the host's order at the end,
 * each step named for the library's lines. Thread-bound: made, assembled and torn down on one
 * thread. */
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ledger.h"
#include "module_source.h"
#include "ppbase_harness/module_harness.h"
#include "topology.h"

namespace ppdemo {

/* The first record still pending at a sink port after the run. */
struct PendingRecord {
    int32_t frame_id = -1; /* -1 for none */
    int32_t buf_idx = -1;
    uint32_t identity = 0;
    int32_t owed = 0;
    int32_t count = 0; /* records pending at the port */
    std::string port;
};

class ModuleNode {
public:
    ModuleNode(const TopologyModule &plan, const ModuleSource &source, int32_t frames,
               int32_t streams);
    ModuleNode(const ModuleNode &) = delete;
    ModuleNode &operator=(const ModuleNode &) = delete;

    const std::string &name() const { return plan_.name; }
    const TopologyModule &plan() const { return plan_; }
    /* The plain base module, whose every check applies. */
    bool plain() const { return !source_.loaded(); }
    /* "libfirst.so", or "base_module_init". */
    std::string made_by() const;
    /* NULL when its maker made none. */
    nyx_module *module() const { return harness_.module(); }
    ppbase_harness::ModuleHarness &harness() { return harness_; }
    const ppbase_harness::ModuleHarness &harness() const { return harness_; }
    /* The ledger of an entry's sink port, and of the sink port an exit's
     * source port is linked to. */
    Ledger &entry_ledger(size_t entry) { return *ledgers_[entry]; }
    const Ledger &entry_ledger(size_t entry) const { return *ledgers_[entry]; }
    Ledger &exit_ledger(size_t exit) { return *ledgers_[linked_entry(exit)]; }
    nyx_port *entry_port(size_t entry) const;
    nyx_port *exit_port(size_t exit) const;

    /* Reserves the entry's or exit's streams, the peer's caps given; false
     * with error naming the port and stream refused. */
    bool reserve_entry(size_t entry, nyx_port_caps *peer_caps, std::string &error);
    bool reserve_exit(size_t exit, nyx_port_caps *peer_caps, std::string &error);
    /* The first record pending at each entry, and how many, read under the
     * port's pending_lock as a module may read it. */
    std::vector<PendingRecord> pending() const;

    /* Releases every stream it reserved, last first (source ports before
     * sink ports). */
    void release_streams();
    /* Parts its peers and destroys it: through the library's destroy when it
     * exports one, else port by port and base_module_deinit. */
    void tear_down();

private:
    bool reserve(nyx_port *port, const std::vector<uint32_t> &streams, nyx_port_caps *peer_caps,
                 std::string &error);

    const TopologyModule &plan_;
    const ModuleSource &source_;
    ppbase_harness::ModuleHarness harness_;
    size_t linked_entry(size_t exit) const;

    std::vector<std::unique_ptr<Ledger>> ledgers_; /* by entry */
    struct Reserved {
        nyx_port *port;
        uint32_t identity;
    };
    std::list<Reserved> reserved_;
};

} // namespace ppdemo
