/* DivertLedger; see divert_ledger.h. */
#include "divert_ledger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace ppbase_checks {
namespace {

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
    Entry entry{{sink, event->identity, divert->frame_id, divert->buf_idx}, {}, event};
    char name[160];
    std::snprintf(name, sizeof(name), "divert at %s id %x frame %d idx %d", sink->name,
                  event->identity, divert->frame_id, divert->buf_idx);
    entry.name = name;
    entries_.push_back(entry);
}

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
    if (Entry *entry = running(event))
        entry->sends++;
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
    entry->event = nullptr;
    const auto *divert = static_cast<const nyx_buf_divert *>(event->module_event_data);
    if (refused) {
        close_without_outcome(*entry, State::Refused, tally_.refused, "refused");
    } else if (entry->sends == 0) {
        close_without_outcome(*entry, State::NoReceiver, tally_.no_receiver, "sent nowhere");
    } else if (divert->acked_in_place == 1) {
        entry->state = State::InPlace;
        tally_.in_place++;
        if (entry->upstream != 0)
            violation("%s: acknowledged in place and upstream", entry->name.c_str());
        tally_.dropped -= entry->drops; /* the caller was told it is answered */
        entry->drops = 0;
    } else {
        entry->state = State::Owed;
    }
}

/* The oldest divert with this key that still waits for its outcome. */
DivertLedger::Entry *DivertLedger::open_entry(const Key &key)
{
    for (Entry &entry : entries_) {
        const bool waiting = entry.state == State::Running || entry.state == State::Owed;
        if (waiting && entry.upstream == 0 && entry.drops == 0 && entry.key == key)
            return &entry;
    }
    return nullptr;
}

void DivertLedger::settle(const Key &key, bool upstream)
{
    const char *outcome = upstream ? "acknowledged upstream" : "dropped";
    Entry *entry = open_entry(key);
    if (entry == nullptr) {
        const auto last = std::find_if(entries_.rbegin(), entries_.rend(),
                                       [&](const Entry &e) { return e.key == key; });
        if (last == entries_.rend()) {
            violation("%s id %x frame %d idx %d: %s, never diverted", key.sink->name, key.identity,
                      key.frame_id, key.buf_idx, outcome);
            return;
        }
        static const char *const states[] = {"running", "owed", "acknowledged in place", "refused",
                                             "sent nowhere"};
        const char *before = last->state == State::Owed || last->state == State::Running
                                 ? state_name(last->upstream != 0, last->drops)
                                 : states[static_cast<int>(last->state)];
        violation("%s: %s, but it was %s already", last->name.c_str(), outcome, before);
        return;
    }
    if (upstream) {
        entry->upstream++;
        tally_.upstream++;
    } else {
        entry->drops++;
        tally_.dropped++;
    }
}

void DivertLedger::acknowledged_upstream(const nyx_port *sink, uint32_t identity, int32_t frame_id,
                                         int32_t buf_idx)
{
    settle({sink, identity, frame_id, buf_idx}, true);
}

void DivertLedger::dropped(const nyx_port *sink, uint32_t identity, int32_t frame_id,
                           int32_t buf_idx)
{
    settle({sink, identity, frame_id, buf_idx}, false);
}

void DivertLedger::ports_released(const std::vector<nyx_port *> &ports)
{
    auto at_ports = [&](const Entry &entry) {
        return std::find(ports.begin(), ports.end(), entry.key.sink) != ports.end();
    };
    for (const Entry &entry : entries_) {
        if (at_ports(entry) && entry.state == State::Owed && entry.upstream == 0 &&
            entry.drops == 0)
            violation("%s: never answered, and its streams are gone", entry.name.c_str());
    }
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), at_ports), entries_.end());
}

DivertLedger::Outcome DivertLedger::outcome_of(const nyx_port *sink, int32_t frame_id,
                                               int32_t buf_idx) const
{
    const auto last = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry &e) {
        return e.key.sink == sink && e.key.frame_id == frame_id && e.key.buf_idx == buf_idx;
    });
    if (last == entries_.rend())
        return Outcome::None;
    switch (last->state) {
    case State::InPlace: return Outcome::InPlace;
    case State::Refused: return Outcome::Refused;
    case State::NoReceiver: return Outcome::NoReceiver;
    case State::Running:
    case State::Owed: break;
    }
    if (last->upstream != 0)
        return Outcome::Upstream;
    return last->drops != 0 ? Outcome::Dropped : Outcome::Owed;
}

const char *DivertLedger::outcome_name(Outcome outcome)
{
    static const char *const names[] = {"not diverted",          "owed",    "acknowledged in place",
                                        "acknowledged upstream", "dropped", "refused",
                                        "sent nowhere"};
    return names[static_cast<int>(outcome)];
}

std::vector<std::string> DivertLedger::unsettled() const
{
    std::vector<std::string> texts;
    for (const Entry &entry : entries_) {
        if (entry.state == State::Owed && entry.upstream == 0 && entry.drops == 0)
            texts.push_back(entry.name + ": never answered");
    }
    return texts;
}

} // namespace ppbase_checks
