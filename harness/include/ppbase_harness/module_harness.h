/** @file
 * A harness for testing one module in isolation, over the host stand-in:
 * it joins every port of the module to a scripted peer as it takes the
 * module, reserves streams the way the host does (sink port before source
 * port), pushes events and diverted buffers in at a module port (from one
 * thread or from several started together), and tears everything down in
 * order (streams, peers, ports, module, each destroy's result checked),
 * leaving nothing allocated; at the end it fails a test that left a
 * delivered buffer unanswered.
 * Thread-bound, except for the pushes, which may run on several threads. */
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base_module.h"
#include "ppbase_harness/peer_port.h"

namespace ppbase_harness {

/** What the harness writes in both answer words of a divert's payload
 * before it pushes it: a word still holding it after the call was never
 * written by the module or its peers. */
constexpr uint32_t kUnansweredWord = 0x5a5a5a5au;

/** What a divert's answer words tell its caller upstream. */
enum class UpstreamAnswer {
    InPlace, /**< acked_in_place 1: acknowledged during the call */
    Later,   /**< acked_in_place 0: an acknowledgement event is to follow */
    Never,   /**< a word still kUnansweredWord, or acked_in_place neither 0 nor 1:
                  nobody answered (the divert reached nobody, or was swallowed) */
};

/** What a divert's answer words tell, as the harness reads them.
 * \param acked_in_place the payload's acked_in_place after the call
 * \param buf_dirty the payload's buf_dirty after the call
 * \return the answer they give */
UpstreamAnswer upstream_answer(uint32_t acked_in_place, uint32_t buf_dirty);

/** The answer in words, as the harness prints it.
 * \param answer the answer
 * \return "acknowledged in place", "answer later" or "never answered" */
const char *answer_name(UpstreamAnswer answer);

/** The words a divert's caller reads back after the call. */
struct DivertResult {
    nyx_boolean delivered = NYX_FALSE; /**< the sink port's event function's answer */
    uint32_t acked_in_place = 0;       /**< the payload's acked_in_place after the call */
    uint32_t buf_dirty = 0;            /**< the payload's buf_dirty after the call */
    uint32_t identity_after = 0;       /**< the event's identity when the call returned */
    UpstreamAnswer answer = UpstreamAnswer::Never; /**< what the two words tell */
};

/** Where one thread of push_diverts_together pushes, and under which identity. */
struct DivertThread {
    nyx_port *sink = nullptr; /**< the module's sink port it pushes at */
    uint32_t identity = 0;    /**< the identity of its diverts */
};

/** One divert that push_diverts_together pushed, and what its caller read back. */
struct PushedDivert {
    size_t thread = 0;        /**< index into the threads it was given */
    nyx_port *sink = nullptr; /**< the sink port it was pushed at */
    uint32_t identity = 0;    /**< its identity */
    BufferKey key;            /**< its buffer */
    DivertResult result;      /**< what its caller read back */
};

/** Whether the harness joins a peer to every port of the module it takes
 * (Joined), or leaves every port as the module made it, for a test that
 * looks at fresh ports or joins them to something of its own (None). */
enum class Peers { Joined, None };

/** One module under test over the host stand-in. It takes a module (made
 * with base_module_init, or by a derived module), joins a PeerPort to each
 * of its ports, reserves and releases streams through the ports' own slots
 * in the host's order, pushes events and diverted buffers in at a module
 * port (from one thread or from several started together) and reports what
 * the caller reads back; when it goes it releases the streams, parts the
 * peers and destroys ports and module, or hands the module back first.
 * Thread-bound, except for the pushes, which may run on several threads. */
class ModuleHarness {
public:
    /** Makes the module with base_module_init and, unless told otherwise,
     * joins each of its ports to a peer.
     * \param name the module's name
     * \param peers whether to join the peers */
    explicit ModuleHarness(const std::string &name, Peers peers = Peers::Joined);
    /** Takes over a module made elsewhere (by a derived module's init) and,
     * unless told otherwise, joins each of its ports to a peer; the harness
     * still tears it down with base_port_destroy/base_module_deinit, unless
     * it is handed back first.
     * \param module the module under test; NULL makes a harness with none
     * \param peers whether to join the peers */
    explicit ModuleHarness(nyx_module *module, Peers peers = Peers::Joined);
    ~ModuleHarness();
    ModuleHarness(const ModuleHarness &) = delete;
    ModuleHarness &operator=(const ModuleHarness &) = delete;

    /** The module under test.
     * \return it, or NULL once handed back */
    nyx_module *module() const { return module_; }
    /** The module's index-th port of a direction, in list order.
     * \param index from 0
     * \return the port, or NULL past the end @{ */
    nyx_port *src_port(size_t index) const;
    nyx_port *sink_port(size_t index) const;
    /** @} */

    /** The peer joined to the module's sink port of that index since the
     * harness took the module.
     * \param sink_index the sink port's index
     * \return the peer, upstream of the module
     * \throw std::out_of_range past the last port, under Peers::None, or when
     *        the host could not make or join that peer */
    PeerPort &upstream(size_t sink_index);
    /** The peer joined to the module's source port of that index since the
     * harness took the module.
     * \param src_index the source port's index
     * \return the peer, downstream of the module
     * \throw std::out_of_range as upstream() */
    PeerPort &downstream(size_t src_index);

    /** Reserves a stream on a module port through its check_caps_reserve
     * slot, as the host does (the sink port before the source ports). The
     * stream record stays at its address until the port no longer holds the
     * stream, since the library keeps a pointer to it.
     * \param port a port of the module
     * \param identity the stream's identity
     * \param stream_type its type (NYX_STREAM_TYPE_NO_CAPS_COPY leaves a sink
     *        port's caps alone)
     * \param peer_caps the peer's caps, or NULL
     * \return the library's answer: NYX_TRUE reserved, NYX_FALSE refused */
    nyx_boolean reserve(nyx_port *port, uint32_t identity, int32_t stream_type = 0,
                        nyx_port_caps *peer_caps = nullptr);
    /** Releases a stream on a module port through its check_caps_unreserve
     * slot.
     * \param port a port of the module
     * \param identity the stream's identity
     * \return the library's answer: NYX_TRUE released, NYX_FALSE refused */
    nyx_boolean release(nyx_port *port, uint32_t identity);

    /** A diverted buffer (module event 38, downstream) arriving at a sink
     * port, its answer words pre-set to kUnansweredWord. A divert the sink
     * port took (delivered) and did not acknowledge in place is owed an
     * acknowledgement at the sink port's upstream peer by the end of the
     * test: see check_answers. Thread-safe.
     * \param sink the module's sink port
     * \param identity the divert's identity
     * \param key its buffer
     * \return what the caller read back */
    DivertResult push_divert(nyx_port *sink, uint32_t identity, BufferKey key);
    /** One thread per entry of threads, all started at once, each pushing
     * diverts_each diverts at its sink port under its identity; thread t's
     * i-th divert has the key {first_frame + i, t}, so no two share a key at
     * any sink port. Returns once every thread is joined.
     * \param threads where each thread pushes, and under which identity
     * \param diverts_each how many diverts each thread pushes
     * \param first_frame the frame of each thread's first divert
     * \return every divert's result, thread by thread and in each thread's
     *         order */
    std::vector<PushedDivert> push_diverts_together(const std::vector<DivertThread> &threads,
                                                    size_t diverts_each, int32_t first_frame = 0);
    /** Any event arriving at a module port, as the host delivers it.
     * \param port a port of the module
     * \param type the event's type
     * \param direction its direction
     * \param identity its stream's identity
     * \param module_event_type its module event type
     * \return the port's event function's answer */
    nyx_boolean push_event(nyx_port *port, int32_t type, int32_t direction, uint32_t identity,
                           int32_t module_event_type = 0);

    /** Pending-ack records listed at a sink port now.
     * \param sink a sink port of the module
     * \return its pending_ack_count, read under its pending_lock */
    int32_t pending_at(nyx_port *sink) const;

    /** Declares that every divert of one buffer that push_divert delivers
     * stays unanswered, as the test means it to: it is then no failure of
     * check_answers, and a declared buffer that was answered after all is.
     * \param key the buffer */
    void expect_unanswered(BufferKey key);
    /** Declares that any buffer push_divert delivers may stay unanswered:
     * for a test whose streams come and go under its diverts, where which
     * buffers are dropped unanswered is the threads' schedule's. */
    void allow_unanswered();

    /** The end of the test's check of the answers: each buffer that
     * push_divert delivered and that was neither acknowledged in place nor
     * acknowledged at its sink port's upstream peer since, unless declared
     * (expect_unanswered), and each declared buffer that was answered, as
     * the text of a failure naming its frame, buffer, port and identity and
     * whether it was never answered or to be answered later. Forgets what it
     * checked. The destructor, destroy and hand_back check too, and hand
     * the failures to report_failure (test_failures.h), which fails the
     * running GoogleTest test in a program that includes gtest_log_lines.h.
     * \return the failures, none for a test that passed */
    std::vector<std::string> check_answers();

    /** Releases the streams and parts the peers, as tear-down does, then gives
     * the module back for its maker to destroy (a derived module whose
     * destroy also frees its own state); the harness holds no module after,
     * and checks the answers (check_answers) when it goes.
     * \return the module; NULL when handed back already */
    nyx_module *hand_back();

    /** Tears down now, as the destructor does: releases the streams, parts
     * every peer of every port (as often as it was linked), destroys each
     * port and, when every destroy succeeded, ends the module with
     * base_module_deinit; after a refused destroy the module is left as it
     * is (leaked, with the library's line), never freed under a live port.
     * The harness holds no module after; the answers' failures go to
     * report_failure (check_answers).
     * \return true when everything was destroyed */
    bool destroy();

private:
    struct Reservation {
        nyx_port *port;
        nyx_stream_info info;
    };
    struct Joint {
        nyx_port *module_port;
        std::unique_ptr<PeerPort> peer;
    };
    PeerPort &peer_for(nyx_port *module_port);
    void join_peers();
    struct Delivery {
        const nyx_port *sink;
        uint32_t identity;
        BufferKey key;
        UpstreamAnswer answer;
    };
    void disconnect();
    void part_remaining_peers();
    bool tear_down();
    void report_answers();
    size_t acks_left(const nyx_port *sink, BufferKey key);

    nyx_module *module_;
    std::list<Reservation> reservations_; /**< nodes never move */
    std::vector<Joint> joints_;
    std::mutex deliveries_lock_;
    std::vector<Delivery> deliveries_;     /**< guarded by deliveries_lock_ */
    std::vector<BufferKey> unanswered_ok_; /**< guarded by deliveries_lock_ */
    bool any_unanswered_ok_ = false;       /**< guarded by deliveries_lock_ */
    /** acknowledgements the deliveries of each (sink port, buffer) took;
     * guarded by deliveries_lock_ */
    std::map<std::pair<const nyx_port *, BufferKey>, size_t> acks_taken_;
    std::vector<std::string> settled_; /**< failures found when the peers went */
};

} // namespace ppbase_harness
