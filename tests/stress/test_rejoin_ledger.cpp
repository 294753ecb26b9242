/* A pipeline rejoined while buffers are out: two threads divert at one sink
 * port whose streams link three source ports, each joined to a consumer (a
 * host port beyond the module). The consumers answer in place, from inside
 * the send, or later from two answering threads. A third thread, and now and
 * then a consumer from inside a send, parts and rejoins the consumers as the
 * host does (through the ports' own ext_unlink_func/ext_link_func, the
 * module's side first, then the consumer's own side, or the module's side
 * alone) and reserves and releases the streams, so that the sink port drains
 * now and then. The ledger of tests/support keeps every buffer, who got it
 * and how each answered, and holds it to: acknowledged upstream once (in
 * place or by one event) or dropped by a drain with its line; never before
 * every receiver that got it answered; no first answer of a receiver that
 * got it refused as not awaited; never still owed at the drain when nothing
 * was left to wait for. A consumer parted on both sides after it got a
 * buffer cannot answer it: that buffer waits for the drain, and only such
 * a buffer may. Bounded in time, not in diverts. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drain_lines.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"
#include "ppbase_harness/module_harness.h"
#include "stream_churn.h"
#include "support/divert_ledger.h"
#include "support/log_text.h"
#include "support/record_checks.h"
#include "thread_tools.h"

namespace {

using ppbase_checks::DivertLedger;
using ppbase_harness::BufferKey;
using ppbase_harness::PeerPort;
using ppbase_harness::ThreadLines;

constexpr uint32_t kX = 0x101; /* sink port and source ports 0 and 1 */
constexpr uint32_t kY = 0x202; /* sink port and source port 2 */
constexpr size_t kConsumers = 3;
constexpr size_t kDivertThreads = 2;
constexpr size_t kAnswerThreads = 2;
constexpr auto kRunFor = std::chrono::milliseconds(2000);
constexpr size_t kDivertsPerStep = 4;

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

/* How far a consumer's join is undone: the module's side first, then its own. */
enum class Join { Whole, ModuleSideParted, BothParted, ModuleSideRejoined };

class RejoinRun {
public:
    RejoinRun() : h_("rejoin", ppbase_harness::Peers::None), upstream_("upstream", NYX_PORT_SRC)
    {
        sink_ = h_.sink_port(0);
        nyx_host_join_ports(upstream_.port(), sink_);
        upstream_.on_event([this](PeerPort &, nyx_event &event) { at_upstream(event); });
        for (size_t i = 0; i < kConsumers; i++) {
            consumers_[i] =
                std::make_unique<PeerPort>("consumer" + std::to_string(i), NYX_PORT_SINK);
            consumers_[i]->answer_diverts(ppbase_harness::DivertAnswer::LeaveAlone);
            consumers_[i]->on_event(
                [this, i](PeerPort &, nyx_event &event) { at_consumer(i, event); });
            nyx_host_join_ports(consumers_[i]->port(), h_.src_port(i));
        }
        x_ = std::make_unique<stress::StreamChurn>(
            sink_, std::vector<nyx_port *>{h_.src_port(0), h_.src_port(1)}, kX);
        y_ = std::make_unique<stress::StreamChurn>(sink_, std::vector<nyx_port *>{h_.src_port(2)},
                                                   kY);
        refused_streams_ += x_->reserve() + y_->reserve();
    }

    ~RejoinRun()
    {
        nyx_host_part_ports(upstream_.port(), sink_);
        for (size_t i = 0; i < kConsumers; i++)
            nyx_host_part_ports(consumers_[i]->port(), h_.src_port(i));
    }

    void go()
    {
        std::atomic<size_t> diverting{kDivertThreads};
        std::vector<std::function<void()>> bodies;
        for (size_t t = 0; t < kDivertThreads; t++) {
            bodies.emplace_back([this, t, &diverting] {
                divert_until_stopped(static_cast<int32_t>(t));
                if (--diverting == 0)
                    queue_.close();
            });
        }
        bodies.emplace_back([this] {
            /* A step every few diverts, so that most find the pipeline whole. */
            for (size_t seen = 0; !stop_.load(); seen = diverts_.load()) {
                step_topology();
                while (diverts_.load() < seen + kDivertsPerStep && !stop_.load())
                    std::this_thread::yield();
            }
        });
        for (size_t a = 0; a < kAnswerThreads; a++) {
            bodies.emplace_back([this] {
                while (std::optional<Queued> queued = queue_.pop())
                    answer(queued->consumer, queued->identity, queued->key, queued->dirty);
            });
        }
        bodies.emplace_back([this] {
            std::this_thread::sleep_for(kRunFor);
            stop_ = true;
        });
        stress::run_concurrently(bodies);
    }

    /* Every consumer joined again, every stream released (the last drain). */
    void finish()
    {
        for (size_t i = 0; i < kConsumers; i++) {
            while (joins_[i] != Join::Whole)
                step_join(i);
        }
        if (x_held_)
            release(*x_, true);
        if (y_held_)
            release(*y_, false);
        const std::lock_guard<std::mutex> lock(ledger_lock_);
        ledger_.ports_released({sink_});
    }

    const DivertLedger &ledger() const { return ledger_; }
    ppbase_harness::ModuleHarness &harness() { return h_; }
    size_t diverts() const { return diverts_.load(); }
    size_t topology_steps() const { return topology_steps_; }
    size_t refused_streams() const { return refused_streams_; }
    size_t strays() const { return strays_.load(); }
    size_t identities_not_restored() const { return identities_not_restored_.load(); }
    /* The library's lines on the answers, by line number. */
    std::map<int, size_t> answer_lines() const
    {
        const std::lock_guard<std::mutex> lock(ledger_lock_);
        return answer_lines_;
    }

private:
    struct Queued {
        size_t consumer;
        uint32_t identity;
        BufferKey key;
        bool dirty;
    };
    enum class How { InPlace, Nested, Queued };

    /* Thread t's i-th divert is buffer {i, t}: no key is used twice. */
    void divert_until_stopped(int32_t t)
    {
        for (int32_t i = 0; !stop_.load(); i++) {
            nyx_buf_divert payload = ppbase_harness::divert_payload({i, t});
            nyx_event event = ppbase_harness::divert_event(kX, &payload);
            {
                const std::lock_guard<std::mutex> lock(ledger_lock_);
                ledger_.divert_begins(sink_, &event);
            }
            const nyx_boolean delivered = nyx_host_deliver_event(sink_, &event);
            {
                const std::lock_guard<std::mutex> lock(ledger_lock_);
                ledger_.divert_ends(&event, delivered == NYX_FALSE);
            }
            identities_not_restored_ += event.identity != kX ? 1 : 0;
            diverts_++;
        }
    }

    /* Consumers 0 and 1 vary over four frames, consumer 2 over three; every
     * fifth frame one of them steps the topology from inside its send. */
    static How plan(size_t consumer, int32_t frame)
    {
        static const How kHow[4][kConsumers] = {{How::InPlace, How::Queued, How::Nested},
                                                {How::Queued, How::InPlace, How::Queued},
                                                {How::Nested, How::Queued, How::InPlace},
                                                {How::Queued, How::Nested, How::Queued}};
        return kHow[(frame + static_cast<int32_t>(consumer)) % 4][consumer];
    }

    void at_consumer(size_t consumer, nyx_event &event)
    {
        if (event.module_event_type != NYX_MODULE_EVENT_BUF_DIVERT ||
            event.module_event_data == nullptr)
            return;
        auto *divert = static_cast<nyx_buf_divert *>(event.module_event_data);
        const BufferKey key{divert->frame_id, divert->buf_idx};
        DivertLedger::Ticket reception;
        {
            const std::lock_guard<std::mutex> lock(ledger_lock_);
            reception = ledger_.received(&event, consumers_[consumer]->port());
        }
        strays_ += reception.entry == SIZE_MAX ? 1 : 0;
        if (key.frame_id % 5 == static_cast<int32_t>(consumer))
            step_topology();
        const bool dirty = (key.frame_id + key.buf_idx) % 3 == static_cast<int32_t>(consumer);
        switch (plan(consumer, key.frame_id)) {
        case How::InPlace: {
            divert->acked_in_place = 1;
            divert->buf_dirty = dirty ? 1 : 0;
            const std::lock_guard<std::mutex> lock(ledger_lock_);
            ledger_.answer_ends(reception, DivertLedger::Verdict::Taken);
            break;
        }
        case How::Nested: answer(consumer, event.identity, key, dirty); break;
        case How::Queued: queue_.push({consumer, event.identity, key, dirty}); break;
        }
    }

    /* The consumer's acknowledgement through its own side of the join. */
    void answer(size_t consumer, uint32_t identity, BufferKey key, bool dirty)
    {
        PeerPort &peer = *consumers_[consumer];
        DivertLedger::Ticket ticket;
        {
            const std::lock_guard<std::mutex> lock(ledger_lock_);
            ticket = ledger_.answer_begins(peer.port(), key.frame_id, key.buf_idx);
        }
        const ThreadLines lines;
        const nyx_boolean taken = peer.acknowledge(identity, key, dirty);
        const std::string not_awaited = log_prefix(log_lines::kAckNotAwaited);
        DivertLedger::Verdict verdict = taken ? DivertLedger::Verdict::Taken
                                        : lines.lines().empty()
                                            ? DivertLedger::Verdict::Unable /* no peer */
                                            : DivertLedger::Verdict::Refused;
        const std::lock_guard<std::mutex> lock(ledger_lock_);
        for (const std::string &line : lines.lines()) {
            if (starts_with(line, not_awaited))
                verdict = DivertLedger::Verdict::NotAwaited;
            int number = 0;
            if (std::sscanf(line.c_str(), "[%*[^]]] %*[^:]:%d", &number) == 1)
                answer_lines_[number]++;
        }
        ledger_.answer_ends(ticket, verdict);
    }

    void at_upstream(nyx_event &event)
    {
        if (event.module_event_type != NYX_MODULE_EVENT_BUF_DIVERT_ACK ||
            event.module_event_data == nullptr)
            return;
        const auto *ack = static_cast<const nyx_buf_divert_ack *>(event.module_event_data);
        const std::lock_guard<std::mutex> lock(ledger_lock_);
        ledger_.acknowledged_upstream(sink_, event.identity, ack->frame_id, ack->buf_idx);
    }

    /* One step of the host's rejoining, whichever thread takes it: mostly a
     * consumer's join, every fourth step stream Y, every sixteenth X. */
    void step_topology()
    {
        const std::lock_guard<std::mutex> topology(topology_lock_);
        const size_t step = topology_steps_++;
        if (step % 16 == 15) {
            x_held_ ? release(*x_, step % 32 == 15) : reserve(*x_);
            x_held_ = !x_held_;
        } else if (step % 4 == 3) {
            y_held_ ? release(*y_, step % 8 == 3) : reserve(*y_);
            y_held_ = !y_held_;
        } else {
            step_join(step % kConsumers);
        }
    }

    void step_join(size_t i)
    {
        nyx_port *port = h_.src_port(i);
        nyx_port *consumer = consumers_[i]->port();
        switch (joins_[i]) {
        case Join::Whole:
            port->ext_unlink_func(nullptr, port, consumer);
            joins_[i] = Join::ModuleSideParted;
            break;
        case Join::ModuleSideParted:
            /* Every other time the module's side alone comes back. */
            if (alone_[i] = !alone_[i]; alone_[i]) {
                port->ext_link_func(nullptr, port, consumer);
                joins_[i] = Join::Whole;
            } else {
                consumer->ext_unlink_func(nullptr, consumer, port);
                joins_[i] = Join::BothParted;
            }
            break;
        case Join::BothParted:
            port->ext_link_func(nullptr, port, consumer);
            joins_[i] = Join::ModuleSideRejoined;
            break;
        case Join::ModuleSideRejoined:
            consumer->ext_link_func(nullptr, consumer, port);
            joins_[i] = Join::Whole;
            break;
        }
    }

    void reserve(stress::StreamChurn &stream) { refused_streams_ += stream.reserve(); }

    /* Releases the stream, handing every buffer its drain drops to the ledger. */
    void release(stress::StreamChurn &stream, bool sink_first)
    {
        uint64_t since;
        {
            const std::lock_guard<std::mutex> lock(ledger_lock_);
            since = ledger_.now();
        }
        const ThreadLines lines;
        refused_streams_ += stream.release(sink_first);
        const std::lock_guard<std::mutex> lock(ledger_lock_);
        for (const stress::DrainedBuffer &drained : stress::drained_buffers(lines.lines()))
            ledger_.dropped(sink_, drained.identity, drained.frame_id, drained.buf_idx, since);
    }

    ppbase_harness::ModuleHarness h_;
    nyx_port *sink_;
    PeerPort upstream_;
    std::unique_ptr<PeerPort> consumers_[kConsumers];
    std::unique_ptr<stress::StreamChurn> x_;
    std::unique_ptr<stress::StreamChurn> y_;

    mutable std::mutex ledger_lock_;
    DivertLedger ledger_;
    std::map<int, size_t> answer_lines_;

    std::mutex topology_lock_; /* the host rejoins one thing at a time */
    Join joins_[kConsumers] = {};
    bool alone_[kConsumers] = {};
    bool x_held_ = true;
    bool y_held_ = true;
    size_t topology_steps_ = 0;
    size_t refused_streams_ = 0;

    stress::WorkQueue<Queued> queue_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> diverts_{0};
    std::atomic<size_t> strays_{0};
    std::atomic<size_t> identities_not_restored_{0};
};

/* The first buffer that broke each rule, and how many broke it. */
std::string by_rule(const std::vector<std::string> &violations)
{
    std::map<std::string, std::pair<std::string, size_t>> rules;
    for (const std::string &text : violations) {
        const size_t colon = text.find(": ");
        auto &rule = rules[colon == std::string::npos ? text : text.substr(colon + 2, 40)];
        if (rule.second++ == 0)
            rule.first = text;
    }
    std::string summary;
    for (const auto &rule : rules)
        summary += rule.second.first + " (" + std::to_string(rule.second.second) + " buffers)\n";
    return summary;
}

TEST(RejoinLedger, EveryBufferAnsweredOnceWhilePeersArePartedAndRejoined)
{
    const auto started = std::chrono::steady_clock::now();
    RejoinRun run;
    ASSERT_EQ(run.refused_streams(), 0u);
    run.go();
    run.finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const DivertLedger::Tally tally = run.ledger().tally();
    std::string lines;
    for (const auto &[number, count] : run.answer_lines())
        lines += " " + std::to_string(number) + "x" + std::to_string(count);
    std::printf("%zu diverts in %.1f s, %zu topology steps: %ld in place, %ld upstream, %ld "
                "dropped, %ld sent nowhere; %ld held to the drain (%.0f per million diverts), %ld "
                "answers refused as not awaited, %ld "
                "receivers unable to answer; answers' lines:%s\n",
                run.diverts(), seconds, run.topology_steps(), tally.in_place, tally.upstream,
                tally.dropped, tally.no_receiver, tally.held_to_drain,
                1e6 * static_cast<double>(tally.held_to_drain) /
                    static_cast<double>(run.diverts() ? run.diverts() : 1),
                tally.answers_refused, tally.unable, lines.c_str());

    EXPECT_EQ(run.refused_streams(), 0u);
    EXPECT_EQ(run.strays(), 0u) << "receptions of no running divert";
    EXPECT_EQ(run.identities_not_restored(), 0u);
    EXPECT_GT(tally.upstream, 0);
    EXPECT_GT(tally.unable, 0) << "no consumer was parted on both sides with a buffer out";
    EXPECT_EQ(tally.answers_refused, 0);
    EXPECT_TRUE(run.ledger().violations().empty())
        << run.ledger().violations().size() << " broken rules:\n"
        << by_rule(run.ledger().violations());
    EXPECT_EQ(run.harness().pending_at(run.harness().sink_port(0)), 0);
    EXPECT_EQ(ppbase_checks::record_violations(run.harness().module()), std::vector<std::string>{});
    /* Tens of thousands of refusals on a failing run: the figures and the
     * rules above name them; the lines would only bury them. */
    ppbase_harness::take_held_lines();
}

} // namespace
