/* DivertLedger; see divert_ledger.h. */
#include "divert_ledger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace ppbase_checks {
namespace {

// An upstream acknowledgement outranks drops here, so a divert with both reads as acknowledged;
// "open" means it has neither.
const char *state_name(bool upstream, int drops)
{
    if (upstream)
        return "acknowledged upstream";
    return drops != 0 ? "dropped" : "open";
}

} // namespace

bool DivertLedger::Key::operator==(const Key &other) const
{
    return sink == other.sink && identity == other.identity && frame_id == other.frame_id &&
           buf_idx == other.buf_idx;
}

void DivertLedger::violation(const char *format, ...)
{
    // Longer texts are cut to 319 characters plus the terminator; the violation is still recorded,
    // and the ledger carries on.
    char text[320];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    violations_.emplace_back(text);
}

void DivertLedger::divert_begins(const nyx_port *sink, const nyx_event *event)
{
    const auto *divert = static_cast<const nyx_buf_divert *>(event->module_event_data);
    Entry entry;
    entry.key = {sink, event->identity, divert->frame_id, divert->buf_idx};
    entry.event = event;
    char name[160];
    std::snprintf(name, sizeof(name), "divert at %s id %x frame %d idx %d", sink->name,
                  event->identity, divert->frame_id, divert->buf_idx);
    entry.name = name;
    // The position must be taken before the push_back below: entries_.size() is then the index the
    // new entry is about to get. Appending keeps each bucket in order of age, oldest first, which
    // the lookups rely on.
    by_buffer_[buffer_of(divert->frame_id, divert->buf_idx)].push_back(entries_.size());
    entries_.push_back(std::move(entry));
}

uint64_t DivertLedger::buffer_of(int32_t frame_id, int32_t buf_idx)
{
    // Frame in the upper half, index in the lower: frame 2, index 3 gives 0x0000000200000003.
    // Going through uint32_t stops a negative index from sign-extending over the frame, so frame
    // 2, index -1 gives 0x00000002FFFFFFFF.
    return static_cast<uint64_t>(static_cast<uint32_t>(frame_id)) << 32 |
           static_cast<uint32_t>(buf_idx);
}

void DivertLedger::index_entries()
{
    // Buckets hold positions in entries_, and these shift when entries are erased, so the whole
    // index is rebuilt after an erase rather than patched.
    by_buffer_.clear();
    for (size_t i = 0; i < entries_.size(); i++)
        by_buffer_[buffer_of(entries_[i].key.frame_id, entries_[i].key.buf_idx)].push_back(i);
}

// Searches from the newest entry for a call still in progress on this event. The pointer returned
// points into entries_, so it holds only until an entry is added or erased.
DivertLedger::Entry *DivertLedger::running(const nyx_event *event)
{
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (entry->state == State::Running && entry->event == event)
            return &*entry;
    }
    return nullptr;
}

void DivertLedger::fanned_out(const nyx_event *event)
{
    // The count of sends later tells a divert that went out from one that was sent nowhere. An
    // event with no running divert is ignored.
    if (Entry *entry = running(event))
        entry->sends++;
}

DivertLedger::Ticket DivertLedger::received(const nyx_event *event, const void *receiver,
                                            const void *out_of)
{
    Entry *entry = running(event);
    if (entry == nullptr)
        return {};
    // The reception starts as owed, and the ticket names it by position rather than by address,
    // because both vectors may grow before the answer comes. Erasing entries in ports_released()
    // shifts those positions, so a ticket must not be used across it.
    entry->receptions.push_back({receiver, Answer::Owed, out_of});
    return {static_cast<size_t>(entry - entries_.data()), entry->receptions.size() - 1};
}

DivertLedger::Ticket DivertLedger::answer_begins(const void *receiver, int32_t frame_id,
                                                 int32_t buf_idx, const void *arrival,
                                                 const void *arrival_peer)
{
    const auto found = by_buffer_.find(buffer_of(frame_id, buf_idx));
    if (receiver == nullptr || found == by_buffer_.end())
        return {};
    // Claims the first owed reception that matches, oldest divert first. Marking it Answering at
    // once keeps a second answer from claiming the same one, and lets an acknowledgement that
    // comes out of this very answer count it as given.
    const auto take = [&](auto matches) -> Ticket {
        for (size_t position : found->second) {
            std::vector<Reception> &receptions = entries_[position].receptions;
            for (size_t r = 0; r < receptions.size(); r++) {
                if (receptions[r].answer == Answer::Owed && matches(receptions[r])) {
                    receptions[r].answer = Answer::Answering;
                    return {position, r};
                }
            }
        }
        return {};
    };
    if (arrival == nullptr)
        return take([receiver](const Reception &r) { return r.receiver == receiver; });
    // The reception whose send produced this very arrival is the most exact match. Only when none
    // is owed does the search fall back to the arrival's peer as receiver, and a null peer matches
    // nothing.
    const Ticket out_of_arrival =
        take([arrival](const Reception &r) { return r.out_of == arrival; });
    if (out_of_arrival.entry != SIZE_MAX)
        return out_of_arrival;
    return take([arrival_peer](const Reception &r) {
        return arrival_peer != nullptr && r.receiver == arrival_peer;
    });
}

void DivertLedger::answer_ends(Ticket ticket, Verdict verdict)
{
    // An empty ticket, from an answer that matched no reception, carries an entry number beyond
    // the list and is dropped here.
    if (ticket.entry >= entries_.size())
        return;
    Entry &entry = entries_[ticket.entry];
    /* An answer that did not arrive, or was refused for want of a stream or
     * a record, leaves the send owed: the receiver may answer again once it
     * is joined or linked again. */
    const bool still_owed = verdict == Verdict::Unable || verdict == Verdict::Refused;
    entry.receptions[ticket.reception].answer = verdict == Verdict::Taken ? Answer::Taken
                                                : still_owed              ? Answer::Owed
                                                                          : Answer::NotTaken;
    if (verdict == Verdict::Unable)
        tally_.unable++;
    if (verdict == Verdict::NotAwaited) {
        tally_.answers_refused++;
        violation("%s: a receiver that got it answered once, refused as not awaited",
                  entry.name.c_str());
    }
}

const DivertLedger::Reception *DivertLedger::unanswered(const Entry &entry, bool answering_counts)
{
    for (const Reception &reception : entry.receptions) {
        // check_answered() lets an answer in progress count, since the acknowledgement may arrive
        // before answer_ends() has run. The test for a lost divert in settle() does not: there
        // each answer must have been taken. Receptions without a known receiver are skipped, as
        // nobody can be matched to them.
        const bool answered = reception.answer == Answer::Taken ||
                              (answering_counts && reception.answer == Answer::Answering);
        if (reception.receiver != nullptr && !answered)
            return &reception;
    }
    return nullptr;
}

/* An acknowledgement, in place or upstream, while a receiver that got the
 * buffer had not answered: the module let it go early. */
void DivertLedger::check_answered(const Entry &entry, const char *outcome)
{
    if (unanswered(entry, true) != nullptr)
        violation("%s: %s before every receiver that got it answered", entry.name.c_str(), outcome);
}

/* A divert that can have no outcome: none may have come during its call. */
void DivertLedger::close_without_outcome(Entry &entry, State state, long &count, const char *how)
{
    entry.state = state;
    count++;
    if (entry.upstream != 0 || entry.drops != 0)
        violation("%s: %s, yet %s", entry.name.c_str(), how,
                  state_name(entry.upstream != 0, entry.drops));
}

void DivertLedger::divert_ends(const nyx_event *event, bool refused)
{
    Entry *entry = running(event);
    if (entry == nullptr)
        return;
    // Clearing the event lets the same event pointer be used for a later divert without running()
    // finding this finished one.
    entry->event = nullptr;
    // The clock steps once per finished divert, which lets a drain be placed before or after it.
    // With a since of 4, a divert that ended at 4 was over before the drain began, and one that
    // ended at 5 finished after.
    entry->ended_at = ++clock_;
    const auto *divert = static_cast<const nyx_buf_divert *>(event->module_event_data);
    if (refused) {
        close_without_outcome(*entry, State::Refused, tally_.refused, "refused");
    } else if (entry->sends == 0 && entry->receptions.empty() && entry->drops == 0) {
        // A drop during the call shows the divert was being held, so it is not counted as sent
        // nowhere even without a recorded send.
        close_without_outcome(*entry, State::NoReceiver, tally_.no_receiver, "sent nowhere");
    } else if (divert->acked_in_place == 1) {
        entry->state = State::InPlace;
        tally_.in_place++;
        if (entry->upstream != 0)
            violation("%s: acknowledged in place and upstream", entry->name.c_str());
        check_answered(*entry, "acknowledged in place");
        // settle() already counted a drop that came during the call. Taking it back leaves the
        // divert counted once, as in place: one such drop raises dropped from 0 to 1, and this
        // returns it to 0.
        tally_.dropped -= entry->drops; /* the caller was told it is answered */
        entry->drops = 0;
    } else {
        // Owed means only that the call is over. An acknowledgement or drop may already have come
        // during it, so whoever looks for an unsettled divert must also check that upstream and
        // drops are both zero.
        entry->state = State::Owed;
    }
}

/* The oldest divert with this key that still waits for its outcome. */
DivertLedger::Entry *DivertLedger::open_entry(const Key &key)
{
    const auto found = by_buffer_.find(buffer_of(key.frame_id, key.buf_idx));
    if (found == by_buffer_.end())
        return nullptr;
    for (size_t position : found->second) {
        Entry &entry = entries_[position];
        const bool waiting = entry.state == State::Running || entry.state == State::Owed;
        // One bucket serves the same buffer at different sinks and identities, hence the
        // comparison of the full key. The first hit is the oldest, so repeated diverts of one
        // buffer are settled in the order they were made.
        if (waiting && entry.upstream == 0 && entry.drops == 0 && entry.key == key)
            return &entry;
    }
    return nullptr;
}

void DivertLedger::settle(const Key &key, bool upstream, uint64_t since)
{
    const char *outcome = upstream ? "acknowledged upstream" : "dropped";
    Entry *entry = open_entry(key);
    if (entry == nullptr) {
        const Entry *last = nullptr;
        const auto found = by_buffer_.find(buffer_of(key.frame_id, key.buf_idx));
        if (found != by_buffer_.end()) {
            for (size_t position : found->second)
                last = entries_[position].key == key ? &entries_[position] : last;
        }
        if (last == nullptr) {
            violation("%s id %x frame %d idx %d: %s, never diverted", key.sink->name, key.identity,
                      key.frame_id, key.buf_idx, outcome);
            return;
        }
        static const char *const states[] = {"running", "owed", "acknowledged in place", "refused",
                                             "sent nowhere"};
        const char *before = last->state == State::Owed || last->state == State::Running
                                 ? state_name(last->upstream != 0, last->drops)
                                 : states[static_cast<int>(last->state)];
        /* A drain that began before the call ended dropped what the call
         * then settled: what the caller was told wins. */
        const bool settled_by_its_call =
            last->state == State::InPlace || last->state == State::NoReceiver;
        if (!upstream && settled_by_its_call && last->ended_at > since)
            return;
        if (!upstream && last->state == State::NoReceiver) {
            /* A send the host was asked to make stays owed, though its port
             * was parted before the host read the peer. */
            tally_.held_to_drain++;
            return;
        }
        violation("%s: %s, but it was %s already", last->name.c_str(), outcome, before);
        return;
    }
    if (upstream) {
        entry->upstream++;
        tally_.upstream++;
        check_answered(*entry, "acknowledged upstream");
        return;
    }
    entry->drops++;
    tally_.dropped++;
    /* Its call had returned before the drain began, and every receiver that
     * got it had its answer taken: a send the host was asked to make reached
     * nobody (its port was parted before the host read the peer), and stayed
     * owed until now. */
    const bool followed = std::none_of(entry->receptions.begin(), entry->receptions.end(),
                                       [](const Reception &r) { return r.receiver == nullptr; });
    if (entry->state == State::Owed && entry->ended_at <= since && followed &&
        unanswered(*entry, false) == nullptr)
        tally_.held_to_drain++;
}

void DivertLedger::acknowledged_upstream(const nyx_port *sink, uint32_t identity, int32_t frame_id,
                                         int32_t buf_idx)
{
    // The time matters only to drops, so the current clock merely fills the parameter.
    settle({sink, identity, frame_id, buf_idx}, true, clock_);
}

void DivertLedger::dropped(const nyx_port *sink, uint32_t identity, int32_t frame_id,
                           int32_t buf_idx, uint64_t since)
{
    settle({sink, identity, frame_id, buf_idx}, false, since);
}

void DivertLedger::ports_released(const std::vector<nyx_port *> &ports)
{
    auto at_ports = [&](const Entry &entry) {
        return std::find(ports.begin(), ports.end(), entry.key.sink) != ports.end();
    };
    for (const Entry &entry : entries_) {
        // Only finished calls are reported. Entries still running at these ports are erased below
        // without a violation.
        if (at_ports(entry) && entry.state == State::Owed && entry.upstream == 0 &&
            entry.drops == 0)
            violation("%s: never answered, and its streams are gone", entry.name.c_str());
    }
    // Erasing the entries keeps a later port at the same address from being matched with old
    // diverts. The index must be rebuilt straight after, as its positions are now stale.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), at_ports), entries_.end());
    index_entries();
}

DivertLedger::Outcome DivertLedger::outcome_of(const nyx_port *sink, int32_t frame_id,
                                               int32_t buf_idx) const
{
    // The identity is not compared: the newest divert of this buffer at the sink decides,
    // whichever stream it belonged to.
    const auto last = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry &e) {
        return e.key.sink == sink && e.key.frame_id == frame_id && e.key.buf_idx == buf_idx;
    });
    if (last == entries_.rend())
        return Outcome::None;
    switch (last->state) {
    case State::InPlace: return Outcome::InPlace;
    case State::Refused: return Outcome::Refused;
    case State::NoReceiver: return Outcome::NoReceiver;
    // These two states do not settle the outcome by themselves, so the counts below decide. A
    // divert whose call is still running and has neither count reads as Owed.
    case State::Running:
    case State::Owed: break;
    }
    if (last->upstream != 0)
        return Outcome::Upstream;
    return last->drops != 0 ? Outcome::Dropped : Outcome::Owed;
}

const char *DivertLedger::outcome_name(Outcome outcome)
{
    // Indexed by the value of Outcome, so the order here must follow its enumerators.
    static const char *const names[] = {"not diverted",          "owed",    "acknowledged in place",
                                        "acknowledged upstream", "dropped", "refused",
                                        "sent nowhere"};
    return names[static_cast<int>(outcome)];
}

std::vector<std::string> DivertLedger::unsettled() const
{
    std::vector<std::string> texts;
    for (const Entry &entry : entries_) {
        // The same test as in ports_released(), but for all sinks, and it neither records a
        // violation nor removes anything. Calls still running are left out.
        if (entry.state == State::Owed && entry.upstream == 0 && entry.drops == 0)
            texts.push_back(entry.name + ": never answered");
    }
    return texts;
}

} // namespace ppbase_checks
