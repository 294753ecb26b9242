/* Pipeline: assembly in the host's order (peers joined, then each stream
 * reserved on the sink port before the source ports), the frame loop, and
 * the counts the report needs. */
#include "pipeline.h"

#include <chrono>
#include <cstdio>

#include "events.h"
#include "ppbase_harness/host_lists.h"
#include "ppbase_harness/log_capture.h"

namespace ppdemo {
namespace {

/* Frames between two clears of the peers' records of what they received:
 * a few hundred records per peer at most. */
constexpr int32_t kForgetEvery = 64;

} // namespace

Pipeline::Pipeline(const Options &options, const ModuleSource &source, Output &output)
    : options_(options), source_(source), output_(output),
      ledger_(options.frames, options.streams, options.consumers),
      acks_(options.consumer_threads,
            [](const AckJob &job, int32_t thread) { job.consumer->acknowledge(job, thread); }),
      harness_(source.create("ppbase"))
{
}

/* The workers stop before the consumers they send for go; the harness then
 * releases the streams, parts the peers and destroys ports and module, or
 * hands the module back to a maker that destroys its own. */
Pipeline::~Pipeline()
{
    acks_.finish();
    if (source_.has_destroy()) {
        if (nyx_module *module = harness_.hand_back())
            source_.destroy(module);
    }
}

std::vector<uint32_t> Pipeline::identities() const
{
    return {kStreamIdentities, kStreamIdentities + options_.streams};
}

bool Pipeline::reserve(nyx_port *port, uint32_t identity, nyx_port_caps *peer_caps,
                       std::string &error)
{
    if (harness_.reserve(port, identity, 0, peer_caps) == NYX_TRUE)
        return true;
    char text[128];
    std::snprintf(text, sizeof(text), "%s refused stream 0x%x", port->name, identity);
    error = text;
    return false;
}

bool Pipeline::assemble(std::string &error)
{
    if (harness_.module() == nullptr || sink() == nullptr) {
        error = source_.loaded() ? source_.library() + ": ppbase_module_create made no module"
                                 : "base_module_init made no module";
        return false;
    }
    ppbase_harness::PeerPort &source = harness_.upstream(0);
    if (sink()->peer != source.port()) {
        error = std::string(sink()->name) + " refused its upstream peer";
        return false;
    }
    upstream_ = std::make_unique<Upstream>(source, ledger_, output_);
    for (int32_t i = 0; i < options_.consumers; i++) {
        nyx_port *src = harness_.src_port(static_cast<size_t>(i));
        ppbase_harness::PeerPort &peer = harness_.downstream(static_cast<size_t>(i));
        if (src == nullptr || src->peer != peer.port()) {
            error = "source port " + std::to_string(i) + " refused its consumer";
            return false;
        }
        consumers_.push_back(
            std::make_unique<Consumer>(i, peer, options_, ledger_, acks_, output_));
    }
    /* The host reserves a stream where it enters the module first, so that
     * each source port finds the sink port to link to. */
    for (uint32_t identity : identities()) {
        if (!reserve(sink(), identity, &source.port()->caps, error))
            return false;
    }
    for (const auto &consumer : consumers_) {
        for (uint32_t identity : identities()) {
            nyx_port *src = harness_.src_port(static_cast<size_t>(consumer->index()));
            if (!reserve(src, identity, &consumer->peer().port()->caps, error))
                return false;
        }
    }
    return true;
}

/* The peers of a module's ports of one direction from index first on, as
 * the ports themselves link them. */
std::vector<nyx_port *> peers_from(const ppbase_harness::ModuleHarness &harness, bool sink,
                                   size_t first)
{
    std::vector<nyx_port *> peers;
    for (size_t i = first;; i++) {
        nyx_port *port = sink ? harness.sink_port(i) : harness.src_port(i);
        if (port == nullptr)
            return peers;
        if (port->peer != nullptr)
            peers.push_back(port->peer);
    }
}

std::vector<DotCluster> Pipeline::clusters() const
{
    std::vector<DotCluster> clusters;
    clusters.push_back({"upstream", "upstream source (host peer)", {upstream_->port()}});
    clusters.push_back(
        {"idle_upstream", "peers of the other sink ports (idle)", peers_from(harness_, true, 1)});
    const std::string made_by = source_.loaded() ? source_.library() : "base_module_init";
    DotCluster module{"module", "ppbase (" + made_by + ")", {}};
    for (size_t i = 0; nyx_port *port = harness_.sink_port(i); i++)
        module.ports.push_back(port);
    for (size_t i = 0; nyx_port *port = harness_.src_port(i); i++)
        module.ports.push_back(port);
    clusters.push_back(module);
    for (const auto &consumer : consumers_) {
        const std::string n = std::to_string(consumer->index());
        clusters.push_back({"consumer_" + n, "consumer " + n, {consumer->peer().port()}});
    }
    clusters.push_back({"idle_downstream", "peers of the other source ports (idle)",
                        peers_from(harness_, false, consumers_.size())});
    return clusters;
}

void Pipeline::send_ordinary_events(int64_t round)
{
    Consumer &sender = *consumers_[static_cast<size_t>(round % options_.consumers)];
    for (int32_t s = 0; s < options_.streams; s++) {
        const uint32_t identity = kStreamIdentities[s];
        nyx_event down = ordinary_event(round + s, identity, NYX_EVENT_DOWNSTREAM);
        output_.trace("upstream sends event type=%d/%d id=0x%x downstream", down.type,
                      down.module_event_type, identity);
        send_ordinary(upstream_->peer(), down, round);
        stats_.down_sent++;

        nyx_event up = ordinary_event(round + s, identity, NYX_EVENT_UPSTREAM);
        output_.trace("consumer %d sends event type=%d/%d id=0x%x upstream", sender.index(),
                      up.type, up.module_event_type, identity);
        send_ordinary(sender.peer(), up, round);
        stats_.up_sent++;
    }
}

void Pipeline::send_ordinary(ppbase_harness::PeerPort &peer, nyx_event &event, int64_t round)
{
    const ppbase_harness::ThreadLines lines;
    if (peer.send(event) == NYX_TRUE)
        return;
    const std::string line = refusing_line(lines.lines());
    const char *direction = event.direction == NYX_EVENT_DOWNSTREAM ? "downstream" : "upstream";
    output_.trace("  event id=0x%x %s REFUSED%s%s", event.identity, direction,
                  line.empty() ? "" : ": ", line.c_str());
    if (stats_.events_refused++ == 0)
        stats_.first_event_refused = {round, event.identity, direction, line};
}

/* The peers keep a record of every event and answer; a long run needs none
 * of it. Each peer's record is under a lock that the workers take for every
 * acknowledgement, so it is cleared every kForgetEvery frames, not after
 * each: a clear that finds a worker in there puts the diverting thread to
 * sleep. */
void Pipeline::forget_received()
{
    upstream_->peer().clear_received();
    for (const auto &consumer : consumers_) {
        consumer->peer().clear_received();
        consumer->peer().clear_answers();
    }
}

void Pipeline::run()
{
    output_.timeline().name_thread("main");
    const auto start = std::chrono::steady_clock::now();
    for (int32_t frame = 0; frame < options_.frames; frame++) {
        for (int32_t s = 0; s < options_.streams; s++)
            upstream_->divert(kStreamIdentities[s], frame, s);
        if (options_.event_every > 0 && frame % options_.event_every == 0)
            send_ordinary_events(frame / options_.event_every);
        acks_.flush();
        if ((frame + 1) % kForgetEvery == 0)
            forget_received();
        output_.progress(frame + 1, options_.frames);
    }
    acks_.finish();
    stats_.hand_offs = acks_.hand_offs();
    stats_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    output_.end_progress();
    stats_.pending_at_end = harness_.pending_at(sink());
    find_first_pending();
    gather_counts();
}

/* Read under the sink port's pending_lock, as a module may read it. */
void Pipeline::find_first_pending()
{
    base_port_private *priv = sink()->port_private;
    pthread_mutex_lock(&priv->pending_lock);
    if (const auto *record =
            ppbase_harness::host_list_element<base_pending_ack>(priv->pending_acks, 0))
        stats_.first_pending = {record->frame_id, record->buf_idx, record->identity,
                                record->ack_count};
    pthread_mutex_unlock(&priv->pending_lock);
}

void Pipeline::gather_counts()
{
    stats_.ledger = ledger_.tally();
    stats_.down_expected = stats_.down_sent * options_.consumers;
    stats_.up_received = upstream_->ordinary_received();
    stats_.unexpected = upstream_->unexpected_received();
    for (const auto &consumer : consumers_) {
        stats_.down_received += consumer->ordinary_received();
        stats_.unexpected += consumer->unexpected_received();
    }
}

} // namespace ppdemo
