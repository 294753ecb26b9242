/* One run of the failure sweep's scenario over one module and its scripted
 * peers: module creation; reservations over several slots and ports;
 * diverts answered in place, later and from inside the send;
 * acknowledgements; releases in every order (a sink stream while sources
 * are linked to it, a source stream while the sink links it, the last stream
 * while records are pending, one from inside a divert's send and one while
 * a forward walks the link list it changes); a sink slot linked to many
 * source ports, one of them released and reserved again and again while a
 * forward walks the slot, so that the link records grow past any room kept
 * in place; the misuse the library must
 * refuse (a receiver answering twice, a destroy while streams are held, a
 * divert handed to a source port, events sent round a ring of the module's
 * own ports); tear-down.
 *
 * After every step the module's record rules and the divert ledger are
 * checked, and every release of a held stream, in a step of its own or from
 * inside a send, must answer TRUE without making a list node or an
 * allocation; after tear-down every owed divert must have had its outcome and
 * the host's list nodes and the library's allocations must be back where
 * they were. Steps go on when one fails, as a host would; what they must
 * keep is checked, not whether they succeeded. A run may be given one
 * failure to inject: the k-th host list append or library allocation from
 * its start. */
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base_module.h"
#include "divert_watch.h"
#include "scripted_peer.h"

namespace sweep {

enum class FailurePoint { None, ListAppend, Malloc };

/* Where the run stood after one step: the list appends and library
 * allocations made since it began. */
struct StepMark {
    std::string label;
    uint64_t appends;
    long mallocs;
};

class ScenarioRun {
public:
    ScenarioRun(FailurePoint point, int32_t k);
    ~ScenarioRun();
    ScenarioRun(const ScenarioRun &) = delete;
    ScenarioRun &operator=(const ScenarioRun &) = delete;

    void run();

    const std::vector<StepMark> &marks() const { return marks_; }
    const std::vector<std::string> &problems() const { return problems_; }
    ppbase_checks::DivertLedger::Tally tally() { return watch_.ledger().tally(); }
    /* Allocations the library made while the links grew under a walk. */
    long growth_allocations() const { return growth_allocations_; }

private:
    using Answer = ppbase_checks::PeerAnswer;
    using Peer = ppbase_checks::ScriptedPeer;

    template <typename Action> void step(const std::string &label, Action action);
    void check(const std::string &label);
    void problem(const std::string &text);

    nyx_port *src(size_t index) const;
    nyx_port *sink(size_t index) const;
    void join(Peer *peer, nyx_port *port);
    void reserve(nyx_port *port, uint32_t identity);
    void release_now(nyx_port *port, uint32_t identity);
    void release(nyx_port *port, uint32_t identity);
    void divert(size_t sink_index, uint32_t identity, int32_t frame_id,
                std::vector<Answer> answers);
    void acknowledge(Peer *peer, int32_t frame_id);
    void expect_answered(const std::vector<int32_t> &frame_ids);
    void answer_again(Peer *peer, int32_t frame_id);
    void destroy_holding(nyx_port *port);
    void divert_at_source(nyx_port *port, uint32_t identity, int32_t frame_id);
    void ring(nyx_port *sink_port, nyx_port *src_port, uint32_t identity, int32_t frame_id);
    void forward_while_released(nyx_port *src_port, uint32_t identity);
    void links_grow_while_walked(uint32_t identity);
    void tear_down();
    void check_nothing_left();

    FailurePoint point_;
    int32_t k_;
    ppbase_checks::DivertWatch watch_;
    nyx_module *module_ = nullptr;
    std::vector<std::unique_ptr<Peer>> upstream_;   /* joined to sink 0 and 1 */
    std::vector<std::unique_ptr<Peer>> downstream_; /* joined to source 0, 1, 2 and 4 */
    std::vector<std::pair<nyx_port *, nyx_port *>> joints_;
    std::list<nyx_stream_info> streams_; /* never move: the slots point at them */
    std::vector<StepMark> marks_;
    std::vector<std::string> problems_;
    bool records_broken_ = false;
    long growth_allocations_ = 0;
    size_t ledger_seen_ = 0;
    int64_t nodes_at_start_;
    long allocations_at_start_;
    uint64_t appends_at_start_;
    long mallocs_at_start_;
};

/* "list append 12 (in 'reserve src1 0xb0')", from the marks of a run
 * without failure. */
std::string point_name(FailurePoint point, long k, const std::vector<StepMark> &marks);

} // namespace sweep
