/* Names of the calls the runner delivers, for the library's lines logged
 * while it delivers them (ppbase_harness::Delivering): each is made only
 * when a line is logged. Header-only. */
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "base_port.h"
#include "ppbase_harness/log_capture.h"

namespace ppdemo {

/* An ordinary event sent to a port. */
struct EventSent {
    const nyx_event *event;
    const nyx_port *to;
};

inline std::string describe_event_sent(const void *subject)
{
    const auto *sent = static_cast<const EventSent *>(subject);
    char text[160];
    std::snprintf(text, sizeof(text), "event type=%d/%d id=0x%x %s to %s", sent->event->type,
                  sent->event->module_event_type, sent->event->identity,
                  sent->event->direction == NYX_EVENT_DOWNSTREAM ? "downstream" : "upstream",
                  sent->to != nullptr && sent->to->name != nullptr ? sent->to->name : "no port");
    return text;
}

/* One step of assembly or tear-down, named in full beforehand. */
inline std::string describe_step(const void *subject)
{
    return *static_cast<const std::string *>(subject);
}

/* A step of assembly or tear-down named by text while it lasts. */
class DeliveringStep {
public:
    explicit DeliveringStep(std::string what) : what_(std::move(what)), note_(describe_step, &what_)
    {
    }

private:
    const std::string what_;
    const ppbase_harness::Delivering note_;
};

} // namespace ppdemo
