/* LinkedPortsReading; see linked_ports.h. */
#include "stream/linked_ports.h"

namespace orvid {

void LinkedPortsReading::read_all(const SlotsWalk &walk)
{
    // linking_slots left the first linking slot's index here; -1 makes most() and each() use this
    // second reading instead.
    only_index_ = -1;
    many_ = true;
    all_ = walk.read_all();
    most_ = 0;
    for (int i = 0; i < BASE_PORT_MAX_STREAMS; i++) {
        if ((all_.held & (1u << i)) != 0)
            most_ += all_.links[i].length;
    }
}

bool LinkedPortsReading::none() const
{
    bool none = true;
    // A port met twice cannot change the answer, so has() may say false.
    each([&none](nyx_port *, uint32_t) { none = false; }, [](nyx_port *) { return false; });
    return none;
}

} // namespace orvid
