/* Lean peer ports; see lean_peer.h. */
#include "lean_peer.h"

#include "base_port.h"

namespace orvid_bench {
namespace {

// One board serves every lean peer a thread drives, so its counters are sums over those ports: one
// event fanned out to four peers raises events by 4. Being thread-local, it needs no atomics or
// lock.
thread_local PeerBoard t_board;

void note_divert(PeerBoard &board, nyx_port *port, const nyx_event &event)
{
    auto *divert = static_cast<nyx_buf_divert *>(event.module_event_data);
    if (board.reply == DivertReply::in_place) {
        divert->acked_in_place = 1;
        return;
    }
    // Holds at most kMaxOwed (16) entries; with the list full, a divert still counts in events but
    // leaves no entry here. The identity kept is the one this peer received.
    if (board.owed_count < PeerBoard::kMaxOwed)
        board.owed[board.owed_count++] = {port->peer, event.identity, divert->frame_id,
                                          divert->buf_idx};
}

nyx_boolean lean_peer_event(nyx_port *port, nyx_event *event)
{
    PeerBoard &board = t_board;
    board.events++;
    // An acknowledgement or divert without data stops here, so it counts in events but not in
    // acks, and gets no answer.
    if (event->type != NYX_EVENT_TYPE_MODULE || event->module_event_data == nullptr)
        return NYX_TRUE;
    if (event->module_event_type == NYX_MODULE_EVENT_BUF_DIVERT_ACK)
        board.acks++;
    else if (event->module_event_type == NYX_MODULE_EVENT_BUF_DIVERT)
        note_divert(board, port, *event);
    return NYX_TRUE;
}

nyx_boolean lean_peer_link(void * /*host_arg*/, nyx_port *port, nyx_port *peer)
{
    // The peer pointer changes only under the port's own lock, here and in the unlink below.
    pthread_mutex_lock(&port->lock);
    port->peer = peer;
    pthread_mutex_unlock(&port->lock);
    return NYX_TRUE;
}

void lean_peer_unlink(void * /*host_arg*/, nyx_port *port, nyx_port * /*peer*/)
{
    pthread_mutex_lock(&port->lock);
    port->peer = nullptr;
    pthread_mutex_unlock(&port->lock);
}

} // namespace

PeerBoard &peer_board() { return t_board; }

nyx_port *make_lean_peer(const char *name, int32_t direction)
{
    nyx_port *port = nyx_port_create(name, direction);
    if (port == nullptr)
        return nullptr;
    port->event_func = lean_peer_event;
    port->ext_link_func = lean_peer_link;
    port->ext_unlink_func = lean_peer_unlink;
    return port;
}

} // namespace orvid_bench
