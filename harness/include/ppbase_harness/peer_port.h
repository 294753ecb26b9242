/** @file
 * A scripted peer for testing a module in isolation: a plain host port that
 * stands for the neighbouring module at the far end of one of the module's
 * ports. It records every event it receives and answers diverts as told:
 * in place, later (by an acknowledgement event sent back on demand), or not
 * at all, optionally reporting the buffer dirty.
 * Thread-safe: events may arrive on any thread; the record is guarded. */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base_port.h"
#include "ppbase_harness/events.h"

namespace ppbase_harness {

/** What a peer keeps of one event it received. */
struct ReceivedEvent {
    int32_t type = 0;              /**< the event's type */
    uint32_t identity = 0;         /**< its identity as it arrived */
    int32_t direction = 0;         /**< its direction */
    int32_t module_event_type = 0; /**< its module event type */
    bool has_payload = false;      /**< whether it pointed to a payload */
    BufferKey key;                 /**< of a divert (38) or acknowledgement (39) payload */
    uint32_t buf_dirty = 0;        /**< of an acknowledgement payload, as it arrived */
};

/** What the module answered to one acknowledgement a peer sent it. */
struct AckAnswer {
    uint32_t identity = 0;  /**< the acknowledgement's identity */
    BufferKey key;          /**< its buffer */
    bool dirty = false;     /**< whether it reported the buffer dirty */
    std::string port;       /**< the module port it was sent to (the peer's peer), "" for none */
    nyx_boolean result = 0; /**< what the module port's event function returned */
    /** The library's lines logged on the sending thread during the send, as
     * LogCapture::lines() gives them: what the library refused, and why. */
    std::vector<std::string> lines;
};

/** The event an answer delivered, as the harness names it beside a line the
 * library logged.
 * \param answer the answer
 * \return "acknowledgement id=0x101 frame=3 buf=1 to M_src_0" */
std::string describe_ack(const AckAnswer &answer);
/** The same for a divert.
 * \param identity its identity
 * \param key its buffer
 * \param to the port it is delivered to, or NULL
 * \return "divert id=0x101 frame=3 buf=1 to M_sink_0" */
std::string describe_divert(uint32_t identity, BufferKey key, const nyx_port *to);

/** How a peer answers a divert (module event 38) it receives. */
enum class DivertAnswer {
    InPlace,    /**< acked_in_place = 1 before returning */
    Later,      /**< acked_in_place = 0; acknowledge afterwards with acknowledge() */
    LeaveAlone, /**< touches neither answer word */
};

/** A scripted neighbour at the far end of one module port: a plain host port
 * whose event function records every event it receives and answers each
 * divert as told (in place, later, or not at all, clean or dirty), and
 * which sends events and acknowledgements to the module port it is joined
 * to, keeping what the module answered to each acknowledgement and the
 * library's lines it caused. Thread-safe. */
class PeerPort {
public:
    /** Makes the peer's host port, not yet joined.
     * \param name the port's name
     * \param direction the peer's own: NYX_PORT_SRC for an upstream peer (it
     *        feeds the module's sink port), NYX_PORT_SINK for a downstream one */
    PeerPort(const std::string &name, int32_t direction);
    ~PeerPort();
    PeerPort(const PeerPort &) = delete;
    PeerPort &operator=(const PeerPort &) = delete;

    /** The peer's own host port.
     * \return it; NULL when the host could not make it */
    nyx_port *port() const { return port_; }

    /** How to answer every divert, unless its buffer has an answer of its own.
     * \param answer in place (the default), later, or not at all
     * \param dirty whether to report the buffer dirty */
    void answer_diverts(DivertAnswer answer, bool dirty = false);
    /** How to answer the diverts of one buffer (this one in place, that one
     * later), whatever answer_diverts says; kept until told again for it.
     * \param key the buffer
     * \param answer in place, later, or not at all
     * \param dirty whether to report the buffer dirty */
    void answer_buffer(BufferKey key, DivertAnswer answer, bool dirty = false);
    /** The result its event function gives the sender.
     * \param result NYX_TRUE (the default) or NYX_FALSE */
    void set_event_result(nyx_boolean result);
    /** Runs inside the event function, after the answer words are written,
     * with no lock of the peer's held, so that it may send back.
     * \param hook called with the peer and the event it received */
    void on_event(std::function<void(PeerPort &, nyx_event &)> hook);

    /** Sends an acknowledgement (module event 39, upstream) for one buffer to
     * this peer's peer, as a downstream module does, and keeps the answer
     * (answers()).
     * \param identity the identity this peer received the divert under
     * \param key the buffer
     * \param dirty whether it reports the buffer dirty
     * \return the module's answer: NYX_TRUE counted, NYX_FALSE refused */
    nyx_boolean acknowledge(uint32_t identity, BufferKey key, bool dirty = false);
    /** The same, giving the whole answer.
     * \param identity the identity this peer received the divert under
     * \param key the buffer
     * \param dirty whether it reports the buffer dirty
     * \return the module's result and the lines the library logged on this
     *         thread during the send */
    AckAnswer send_acknowledgement(uint32_t identity, BufferKey key, bool dirty = false);
    /** Every acknowledgement sent so far with what the module answered.
     * \return the answers, in the order they came back */
    std::vector<AckAnswer> answers() const;
    /** Forgets the answers kept so far. */
    void clear_answers();
    /** Sends any event to this peer's peer.
     * \param event the event, the caller's
     * \return the answer of the peer's peer */
    nyx_boolean send(nyx_event &event);

    /** What it received so far.
     * \return the events, in order */
    std::vector<ReceivedEvent> received() const;
    /** How many events it received so far.
     * \return the count */
    size_t received_count() const;
    /** Forgets what it received so far (not acknowledgements_received). */
    void clear_received();
    /** Acknowledgements (module event 39 with a payload) of one buffer that
     * it received since it was made, whatever clear_received forgot: what
     * the harness's end of test counts a later answer by.
     * \param key the buffer
     * \return how many came */
    size_t acknowledgements_received(BufferKey key) const;

private:
    static nyx_boolean event_trampoline(nyx_port *port, nyx_event *event);
    nyx_boolean handle(nyx_event &event);

    nyx_port *port_;
    mutable std::mutex mutex_;
    std::vector<ReceivedEvent> received_;
    std::map<BufferKey, size_t> acknowledgements_;
    std::vector<AckAnswer> answers_;
    struct Answer {
        DivertAnswer how = DivertAnswer::InPlace;
        bool dirty = false;
    };
    Answer answer_for(const nyx_event &event) const;

    Answer answer_;
    std::map<BufferKey, Answer> buffer_answers_;
    nyx_boolean result_ = NYX_TRUE;
    std::function<void(PeerPort &, nyx_event &)> hook_;
};

} // namespace ppbase_harness
