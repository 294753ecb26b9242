/* The assembled pipeline: an upstream peer joined to the module's first sink
 * port, the module's streams reserved on that sink port and on one source
 * port per consumer, and one consumer joined to each of those source ports.
 * The module is the base module or a derived one (ModuleSource). The
 * ModuleHarness joins and reserves as the host does and tears everything
 * down in order when the pipeline goes.
 * Thread-bound: made, run and destroyed on one thread. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ack_sender.h"
#include "consumer.h"
#include "dot_writer.h"
#include "ledger.h"
#include "module_source.h"
#include "options.h"
#include "output.h"
#include "ppbase_harness/module_harness.h"
#include "upstream.h"

namespace ppdemo {

/* The first ordinary event the module refused, and the library's line. */
struct EventRefusal {
    int64_t round = -1; /* the frame it was sent with; -1 for none */
    uint32_t identity = 0;
    const char *direction = "";
    std::string line;
};

/* The first record still pending at the sink port after the run. */
struct PendingRecord {
    int32_t frame_id = -1; /* -1 for none */
    int32_t buf_idx = -1;
    uint32_t identity = 0;
    int32_t owed = 0;
};

/* What one run did, for the report. */
struct RunStats {
    LedgerTally ledger;
    int64_t down_sent = 0;     /* ordinary events sent downstream */
    int64_t down_expected = 0; /* their copies due at the consumers */
    int64_t down_received = 0;
    int64_t up_sent = 0; /* ordinary events sent upstream */
    int64_t up_received = 0;
    int64_t events_refused = 0; /* ordinary sends the module refused */
    EventRefusal first_event_refused;
    int64_t unexpected = 0;     /* events no peer should have received */
    int32_t pending_at_end = 0; /* pending-ack records at the sink port after the run */
    PendingRecord first_pending;
    int64_t hand_offs = 0; /* batches of acknowledgements handed to the workers */
    /* From the first divert until every acknowledgement has come back. */
    double seconds = 0;
};

class Pipeline {
public:
    Pipeline(const Options &options, const ModuleSource &source, Output &output);
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    /* Joins every peer and reserves every stream; on failure error says which
     * step the module refused. */
    bool assemble(std::string &error);
    /* The topology as assembled, for the DOT file. */
    std::vector<DotCluster> clusters() const;
    std::vector<uint32_t> identities() const;

    void run();
    RunStats stats() const { return stats_; }
    /* The module under test; NULL when its maker made none. */
    nyx_module *module() const { return harness_.module(); }

private:
    nyx_port *sink() const { return harness_.sink_port(0); }
    bool reserve(nyx_port *port, uint32_t identity, nyx_port_caps *peer_caps, std::string &error);
    void send_ordinary_events(int64_t round);
    /* Sends one ordinary event from peer, counting a refusal with its line. */
    void send_ordinary(ppbase_harness::PeerPort &peer, nyx_event &event, int64_t round);
    void find_first_pending();
    void forget_received();
    void gather_counts();

    const Options &options_;
    const ModuleSource &source_;
    Output &output_;
    Ledger ledger_;
    AckSender acks_;
    ppbase_harness::ModuleHarness harness_;
    std::unique_ptr<Upstream> upstream_;
    std::vector<std::unique_ptr<Consumer>> consumers_;
    RunStats stats_;
};

} // namespace ppdemo
