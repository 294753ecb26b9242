/* The assembled pipeline, as a topology describes it: the source joined to
 * the first module's first sink port, each module joined to the next by
 * the runner's links, the consumers joined to the modules' source ports,
 * and every stream reserved in the host's order (each module after those
 * that feed it, its sink ports before its source ports). The frame loop
 * diverts from the source and sends ordinary events both ways; when the
 * pipeline goes, every stream is released, every link parted and every
 * module destroyed, each step named for the library's lines.
 * Thread-bound: made, run and destroyed on one thread. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ack_sender.h"
#include "consumer.h"
#include "dot_writer.h"
#include "event_account.h"
#include "ledger.h"
#include "module_node.h"
#include "module_source.h"
#include "options.h"
#include "output.h"
#include "relay.h"
#include "topology.h"
#include "upstream.h"

namespace ppdemo {

/* What one sink port of a module, and the source ports linked to it,
 * showed: its ledger and the records left pending there. */
struct ModuleStats {
    std::string name; /* the module's, with the port's when it has several */
    bool plain = true;
    LedgerTally ledger;
    PendingRecord pending;
    std::string entry_port;
    std::vector<std::string> exit_ports; /* by exit */
};

/* What came round one ring: the diverts its way back refused. */
struct RingStats {
    std::string ring;
    Refusal refused;
};

/* What one run did, for the report. */
struct RunStats {
    LedgerTally ledger;               /* what the source saw */
    std::vector<ModuleStats> modules; /* by module, then sink port */
    std::vector<RingStats> rings;
    bool all_plain = true;
    int64_t down_sent = 0;     /* ordinary events sent downstream */
    int64_t down_expected = 0; /* their copies due at the consumers */
    int64_t down_received = 0;
    int64_t up_sent = 0; /* ordinary events sent upstream */
    int64_t up_received = 0;
    int64_t events_refused = 0; /* ordinary sends the library refused */
    EventRefusal first_event_refused;
    int64_t unexpected = 0;                /* events no peer should have received */
    int32_t pending_at_end = 0;            /* records pending at every module's sink ports */
    int64_t consumer_answers_in_place = 0; /* over every consumer of every module */
    int64_t consumer_acks_sent = 0;
    int64_t consumer_acks_refused = 0;
    int64_t hand_offs = 0; /* batches of acknowledgements handed to the workers */
    /* From the first divert until every acknowledgement has come back. */
    double seconds = 0;
};

class Pipeline {
public:
    Pipeline(const Options &options, const Topology &topology, const ModuleLibraries &libraries,
             Output &output);
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    /* Makes the modules, joins every peer and reserves every stream; on
     * failure error says which step was refused. */
    bool assemble(std::string &error);
    /* The library whose ppbase_module_create made no module, "" if none. */
    const std::string &made_none() const { return made_none_; }

    /* The topology as assembled, for the DOT file. */
    std::vector<DotCluster> clusters() const;
    const std::vector<uint32_t> &identities() const { return topology_.identities; }
    const std::vector<std::unique_ptr<ModuleNode>> &modules() const { return modules_; }

    void run();
    RunStats stats() const { return stats_; }

private:
    bool make_modules(std::string &error);
    bool join_source(std::string &error);
    bool join_links(std::string &error);
    bool join_consumers(std::string &error);
    bool reserve_streams(std::string &error);
    /* The caps of the peer the runner joined to a module's entry or exit. */
    nyx_port_caps *entry_peer_caps(size_t module, size_t entry);
    nyx_port_caps *exit_peer_caps(size_t module, size_t exit);
    void send_ordinary_events(int64_t round);
    /* Sends one ordinary event from peer, counting a refusal with its line. */
    void send_ordinary(ppbase_harness::PeerPort &peer, nyx_event &event);
    void forget_received();
    void mark_never_answered();
    void gather_counts();

    const Options &options_;
    const Topology &topology_;
    const ModuleLibraries &libraries_;
    Output &output_;
    std::string made_none_;
    EventAccount events_;
    std::vector<std::unique_ptr<AckSender>> senders_; /* one per sinks element */
    std::vector<std::unique_ptr<ModuleNode>> modules_;
    std::vector<std::unique_ptr<Ledger>> ring_ledgers_;
    std::unique_ptr<Upstream> upstream_;
    std::vector<std::unique_ptr<Relay>> relays_;
    std::vector<std::vector<Relay *>> relay_into_; /* [module][entry] */
    std::vector<std::vector<Relay *>> relay_out_;  /* [module][exit] */
    std::vector<std::unique_ptr<Consumer>> consumers_;
    std::vector<std::vector<Consumer *>> carriers_; /* consumers carrying each source stream */
    RunStats stats_;
};

} // namespace ppdemo
