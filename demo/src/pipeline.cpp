/* Pipeline: assembly in the host's order, the frame loop, the tear-down,
 * and the counts the report needs; see pipeline.h. */
#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "delivery_names.h"
#include "events.h"
#include "ppbase_harness/log_capture.h"

namespace ppdemo {
namespace {

/* Frames between two clears of the peers' records of what they received:
 * a few hundred records per peer at most. */
constexpr int32_t kForgetEvery = 64;

bool carries(const std::vector<uint32_t> &streams, uint32_t identity)
{
    return std::find(streams.begin(), streams.end(), identity) != streams.end();
}

} // namespace

Pipeline::Pipeline(const Options &options, const Topology &topology,
                   const ModuleLibraries &libraries, Output &output)
    : options_(options), topology_(topology), libraries_(libraries), output_(output)
{
    for (const TopologySinks &sinks : topology.sinks)
        senders_.push_back(
            std::make_unique<AckSender>(sinks.threads, [](const AckJob &job, int32_t thread) {
                job.consumer->acknowledge(job, thread);
            }));
}

/* The workers stop before the consumers they send for go; then, as the host
 * ends a pipeline, every stream is released (the last reserved first),
 * every link parted, and each module destroyed, the last joined first. */
Pipeline::~Pipeline()
{
    for (const auto &sender : senders_)
        sender->finish();
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
        (*it)->release_streams();
    for (const auto &relay : relays_)
        relay->part();
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
        (*it)->tear_down();
}

bool Pipeline::make_modules(std::string &error)
{
    const int32_t streams = static_cast<int32_t>(topology_.identities.size());
    for (const TopologyModule &plan : topology_.modules) {
        const ModuleSource &source = *libraries_.at(plan.path);
        modules_.push_back(std::make_unique<ModuleNode>(plan, source, options_.frames, streams));
        ModuleNode &node = *modules_.back();
        if (node.module() == nullptr) {
            made_none_ = source.loaded() ? source.library() : "";
            error = node.made_by() + " made no module for " + plan.name;
            return false;
        }
        for (size_t e = 0; e < plan.entries.size(); e++) {
            if (node.entry_port(e) == nullptr) {
                error = plan.name + " has no sink port " + std::to_string(e);
                return false;
            }
        }
        for (size_t x = 0; x < plan.exits.size(); x++) {
            if (node.exit_port(x) == nullptr) {
                error = plan.name + " has no source port " + std::to_string(x);
                return false;
            }
        }
        relay_into_.emplace_back(plan.entries.size(), nullptr);
        relay_out_.emplace_back(plan.exits.size(), nullptr);
    }
    for (size_t r = 0; r < topology_.rings.size(); r++)
        ring_ledgers_.push_back(
            std::make_unique<Ledger>(options_.frames, streams, std::vector<LedgerExit>{}));
    return true;
}

bool Pipeline::join_source(std::string &error)
{
    ModuleNode &first = *modules_.front();
    nyx_port *sink = first.entry_port(0);
    try {
        ppbase_harness::PeerPort &peer = first.harness().upstream(0);
        if (sink->peer == peer.port()) {
            upstream_ = std::make_unique<Upstream>(peer, first.entry_ledger(0), events_, output_);
            return true;
        }
    } catch (const std::out_of_range &) {
    }
    error = std::string(sink->name) + " refused its upstream peer";
    return false;
}

bool Pipeline::join_links(std::string &error)
{
    for (size_t m = 0; m < modules_.size(); m++) {
        const TopologyModule &plan = topology_.modules[m];
        for (size_t x = 0; x < plan.exits.size(); x++) {
            const TopologyExit &exit = plan.exits[x];
            if (exit.to_consumer)
                continue;
            Ledger &into = exit.ring_back ? *ring_ledgers_[exit.ring]
                                          : modules_[exit.target]->entry_ledger(exit.target_entry);
            relays_.push_back(std::make_unique<Relay>(*modules_[m], x, *modules_[exit.target],
                                                      exit.target_entry, into, exit.ring_back,
                                                      events_, output_));
            relay_out_[m][x] = relays_.back().get();
            if (!exit.ring_back)
                relay_into_[exit.target][exit.target_entry] = relays_.back().get();
            if (!relays_.back()->join(error))
                return false;
        }
    }
    return true;
}

bool Pipeline::join_consumers(std::string &error)
{
    carriers_.assign(topology_.identities.size(), {});
    int32_t next_worker = 1;
    std::vector<int32_t> first_worker;
    for (const TopologySinks &sinks : topology_.sinks) {
        first_worker.push_back(next_worker);
        next_worker += sinks.threads;
    }
    for (size_t c = 0; c < topology_.consumers.size(); c++) {
        const TopologyConsumer &plan = topology_.consumers[c];
        ModuleNode &node = *modules_[plan.module];
        const TopologySinks &sinks = topology_.sinks[plan.sinks];
        nyx_port *src = node.exit_port(plan.exit);
        ppbase_harness::PeerPort *peer = nullptr;
        try {
            peer = &node.harness().downstream(
                static_cast<size_t>(node.plan().exits[plan.exit].src_index));
        } catch (const std::out_of_range &) {
        }
        if (peer == nullptr || src->peer != peer->port()) {
            error = std::string(src->name) + " refused its consumer";
            return false;
        }
        const ConsumerSettings settings{options_.seed, sinks.deferred_ratio, sinks.dirty_ratio,
                                        first_worker[plan.sinks]};
        consumers_.push_back(std::make_unique<Consumer>(static_cast<int32_t>(c), *peer, settings,
                                                        node.exit_ledger(plan.exit), plan.exit,
                                                        *senders_[plan.sinks], events_, output_));
        for (size_t s = 0; s < topology_.identities.size(); s++) {
            if (carries(node.plan().exits[plan.exit].streams, topology_.identities[s]))
                carriers_[s].push_back(consumers_.back().get());
        }
    }
    return true;
}

nyx_port_caps *Pipeline::entry_peer_caps(size_t module, size_t entry)
{
    if (topology_.modules[module].entries[entry].from_source)
        return &upstream_->port()->caps;
    return &relay_into_[module][entry]->up_end().port()->caps;
}

nyx_port_caps *Pipeline::exit_peer_caps(size_t module, size_t exit)
{
    const TopologyExit &plan = topology_.modules[module].exits[exit];
    if (plan.to_consumer)
        return &consumers_[plan.target]->peer().port()->caps;
    return &relay_out_[module][exit]->down_end().port()->caps;
}

/* The host reserves a stream where it enters a module first, so that each
 * source port finds the sink port to link to; a module after those that
 * feed it. */
bool Pipeline::reserve_streams(std::string &error)
{
    for (size_t m = 0; m < modules_.size(); m++) {
        for (size_t e = 0; e < topology_.modules[m].entries.size(); e++) {
            if (!modules_[m]->reserve_entry(e, entry_peer_caps(m, e), error))
                return false;
        }
        for (size_t x = 0; x < topology_.modules[m].exits.size(); x++) {
            if (!modules_[m]->reserve_exit(x, exit_peer_caps(m, x), error))
                return false;
        }
    }
    return true;
}

bool Pipeline::assemble(std::string &error)
{
    return make_modules(error) && join_source(error) && join_links(error) &&
           join_consumers(error) && reserve_streams(error);
}

/* The peers of a module's ports of one direction that the run left as the
 * harness joined them, idle. */
std::vector<nyx_port *> idle_peers(const ModuleNode &node, bool sink)
{
    std::vector<nyx_port *> peers;
    const size_t used = sink ? node.plan().entries.size() : node.plan().exits.size();
    for (size_t i = used;; i++) {
        nyx_port *port = sink ? node.harness().sink_port(i) : node.harness().src_port(i);
        if (port == nullptr)
            return peers;
        if (port->peer != nullptr)
            peers.push_back(port->peer);
    }
}

/* In the order data flows: the source, each module with the idle peers of
 * its sink ports, the links, the consumers, the idle peers of the source
 * ports. */
std::vector<DotCluster> Pipeline::clusters() const
{
    std::vector<DotCluster> clusters;
    clusters.push_back({"upstream", "upstream source (host peer)", {upstream_->port()}});
    const auto id = [this](const ModuleNode &node) {
        return modules_.size() == 1 ? std::string() : "_" + node.name();
    };
    for (const auto &node : modules_) {
        clusters.push_back({"idle_upstream" + id(*node), "peers of the other sink ports (idle)",
                            idle_peers(*node, true)});
        DotCluster module{"module" + id(*node), node->name() + " (" + node->made_by() + ")", {}};
        for (size_t i = 0; nyx_port *port = node->harness().sink_port(i); i++)
            module.ports.push_back(port);
        for (size_t i = 0; nyx_port *port = node->harness().src_port(i); i++)
            module.ports.push_back(port);
        clusters.push_back(module);
    }
    for (const auto &relay : relays_)
        clusters.push_back({"link_" + std::string(relay->down_end().port()->name),
                            "link",
                            {relay->down_end().port(), relay->up_end().port()}});
    for (const auto &consumer : consumers_) {
        const std::string n = std::to_string(consumer->index());
        clusters.push_back({"consumer_" + n, "consumer " + n, {consumer->peer().port()}});
    }
    for (const auto &node : modules_)
        clusters.push_back({"idle_downstream" + id(*node), "peers of the other source ports (idle)",
                            idle_peers(*node, false)});
    return clusters;
}

void Pipeline::send_ordinary_events(int64_t round)
{
    events_.start_round(round);
    for (size_t s = 0; s < topology_.identities.size(); s++) {
        const uint32_t identity = topology_.identities[s];
        nyx_event down =
            ordinary_event(round + static_cast<int64_t>(s), identity, NYX_EVENT_DOWNSTREAM);
        output_.trace("upstream sends event type=%d/%d id=0x%x downstream", down.type,
                      down.module_event_type, identity);
        send_ordinary(upstream_->peer(), down);
        stats_.down_sent++;
        stats_.down_expected += consumers_reached(topology_, 0, identity);

        if (carriers_[s].empty())
            continue;
        Consumer &sender = *carriers_[s][static_cast<size_t>(round) % carriers_[s].size()];
        nyx_event up =
            ordinary_event(round + static_cast<int64_t>(s), identity, NYX_EVENT_UPSTREAM);
        output_.trace("consumer %d sends event type=%d/%d id=0x%x upstream", sender.index(),
                      up.type, up.module_event_type, identity);
        send_ordinary(sender.peer(), up);
        stats_.up_sent++;
    }
}

void Pipeline::send_ordinary(ppbase_harness::PeerPort &peer, nyx_event &event)
{
    const nyx_port *to = peer.port()->peer;
    const EventSent sent{&event, to};
    std::string line;
    {
        const ppbase_harness::Delivering note(describe_event_sent, &sent);
        const ppbase_harness::ThreadLines lines(ppbase_harness::ThreadLines::Owner::Harness);
        if (peer.send(event) == NYX_TRUE)
            return;
        line = refusing_line(lines.lines());
    }
    const bool down = event.direction == NYX_EVENT_DOWNSTREAM;
    output_.trace("  event id=0x%x %s REFUSED%s%s", event.identity,
                  down ? "downstream" : "upstream", line.empty() ? "" : ": ", line.c_str());
    events_.refused(event.identity, down, to != nullptr ? to->name : "no port", line);
}

/* The peers keep a record of every event and answer; a long run needs none
 * of it. Each peer's record is under a lock that the workers take for every
 * acknowledgement, so it is cleared every kForgetEvery frames, not after
 * each: a clear that finds a worker in there puts the diverting thread to
 * sleep. */
void Pipeline::forget_received()
{
    upstream_->peer().clear_received();
    for (const auto &relay : relays_)
        relay->forget_received();
    for (const auto &consumer : consumers_) {
        consumer->peer().clear_received();
        consumer->peer().clear_answers();
    }
}

void Pipeline::run()
{
    output_.timeline().name_thread("main", 0);
    const auto start = std::chrono::steady_clock::now();
    for (int32_t frame = 0; frame < options_.frames; frame++) {
        for (size_t s = 0; s < topology_.identities.size(); s++)
            upstream_->divert(topology_.identities[s], frame, static_cast<int32_t>(s));
        if (options_.event_every > 0 && frame % options_.event_every == 0)
            send_ordinary_events(frame / options_.event_every);
        for (const auto &sender : senders_)
            sender->flush();
        if ((frame + 1) % kForgetEvery == 0)
            forget_received();
        output_.progress(frame + 1, options_.frames);
    }
    for (const auto &sender : senders_) {
        sender->finish();
        stats_.hand_offs += sender->hand_offs();
    }
    stats_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    output_.end_progress();
    mark_never_answered();
    gather_counts();
}

/* Every buffer the source is still owed an answer for ends its flow here,
 * at an instant named for it, so that a viewer draws its arrows too. */
void Pipeline::mark_never_answered()
{
    if (!output_.tracing() && !output_.timeline().enabled())
        return;
    for (const UnansweredBuffer &b : modules_.front()->entry_ledger(0).never_answered()) {
        output_.trace("upstream never answered frame=%d buf=%d id=0x%x", b.frame_id, b.buf_idx,
                      b.identity);
        char name[96];
        std::snprintf(name, sizeof(name), "never answered frame=%d buf=%d", b.frame_id, b.buf_idx);
        char args[128];
        std::snprintf(args, sizeof(args), "\"frame\": %d, \"buf\": %d, \"identity\": \"0x%x\"",
                      b.frame_id, b.buf_idx, b.identity);
        output_.timeline().instant(name, args, buffer_flow_id(b.frame_id, b.buf_idx));
    }
}

void Pipeline::gather_counts()
{
    for (const auto &node : modules_) {
        std::vector<std::string> exit_ports;
        for (size_t x = 0; x < node->plan().exits.size(); x++)
            exit_ports.push_back(node->exit_port(x)->name);
        const std::vector<PendingRecord> pending = node->pending();
        const size_t entries = node->plan().entries.size();
        for (size_t e = 0; e < entries; e++) {
            const std::string port = node->entry_port(e)->name;
            stats_.modules.push_back({entries > 1 ? node->name() + " at " + port : node->name(),
                                      node->plain(), node->entry_ledger(e).tally(), pending[e],
                                      port, exit_ports});
        }
        stats_.all_plain = stats_.all_plain && node->plain();
    }
    stats_.ledger = stats_.modules.front().ledger;
    for (const ModuleStats &module : stats_.modules) {
        stats_.pending_at_end += module.pending.count;
        stats_.consumer_answers_in_place += module.ledger.answers_in_place;
        stats_.consumer_acks_sent += module.ledger.acks_sent;
        stats_.consumer_acks_refused += module.ledger.acks_refused;
    }
    for (size_t r = 0; r < topology_.rings.size(); r++)
        stats_.rings.push_back(
            {topology_.rings[r], ring_ledgers_[r]->tally().first_divert_refused});
    stats_.down_received = events_.down_received_count();
    stats_.up_received = events_.up_received_count();
    stats_.unexpected = events_.unexpected_count();
    stats_.events_refused = events_.refused_count();
    stats_.first_event_refused = events_.first_refused();
}

} // namespace ppdemo
