/* The runner's link between two modules: a pair of peers standing between
 * one module's source port (its exit) and the next module's sink port (its
 * entry), which pass every event on as it is, the same record, so that the
 * library sees the pipeline it would see joined directly, and settle each
 * crossing in both modules' ledgers: for the upstream module the link is the
 * peer of one of its source ports, answering what the next module answers;
 * for the next module it is the upstream peer that diverts into it. A link
 * that closes a ring sends into the ring's first module at the port that
 * already has its upstream peer, joined on the link's side only, so that
 * what goes round comes back to a port still delivering it.
 * Thread-safe: events cross it on any thread. */
#pragma once

#include <cstdint>
#include <string>

#include "event_account.h"
#include "module_entry.h"
#include "module_node.h"
#include "output.h"
#include "ppbase_harness/peer_port.h"

namespace ppdemo {

class Relay {
public:
    /* entry_ledger settles what crosses into the next module: the ledger of
     * its sink port, or for a link that closes a ring one of the ring's, so
     * that the ring's first module keeps the account of what its upstream
     * sent. */
    Relay(ModuleNode &from, size_t exit, ModuleNode &to, size_t entry, Ledger &entry_ledger,
          bool closes_ring, EventAccount &events, Output &output);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    /* Parts the harness's peers of the two ports and joins the link to
     * them; false with error when a port refused. */
    bool join(std::string &error);
    /* Parts the link from both ports again. */
    void part();

    /* The peer of the upstream module's source port, and of the next
     * module's sink port. */
    ppbase_harness::PeerPort &down_end() { return down_end_; }
    ppbase_harness::PeerPort &up_end() { return up_end_; }
    void forget_received();

private:
    void from_upstream(nyx_event &event);
    void from_downstream(nyx_event &event);
    void pass_divert(nyx_event &event, nyx_buf_divert &divert);
    void pass_acknowledgement(nyx_event &event, const nyx_buf_divert_ack &ack);
    /* Sends an ordinary event on out of end, counting a refusal. */
    void pass_ordinary(ppbase_harness::PeerPort &end, nyx_event &event);

    ModuleNode &from_;
    const size_t exit_;
    ModuleNode &to_;
    const size_t entry_index_;
    const bool closes_ring_;
    EventAccount &events_;
    Output &output_;
    const std::string label_; /* "first -> second" */
    ppbase_harness::PeerPort down_end_;
    ppbase_harness::PeerPort up_end_;
    ModuleEntry entry_;
    bool joined_down_ = false;
    bool joined_up_ = false;
};

} // namespace ppdemo
