/** @file
 * Arming the host stand-in's injected failures from a test: the host cannot
 * make a module, a port or a list node at the k-th call from now. Every
 * injection is one-shot; HostFaultsOff switches them all off when it goes,
 * so that a failing check cannot leave one armed for the next test.
 * Thread-bound: arm them from the test's own thread, between deliveries. */
#pragma once

#include <cstdint>

#include "nyx_host_actions.h"

namespace ppbase_harness {

/** Makes one nyx_list_append fail: it makes no node and returns NULL,
 * leaving its list unchanged.
 * \param k which call from now (1 = the next); 0 switches it off */
inline void fail_list_append(int32_t k) { nyx_host_fail_list_append(k); }

/** The points a scenario has where a list node can fail.
 * \return the appends made since the last reset of the host's call
 *         counters */
inline uint64_t list_appends_made() { return nyx_host_call_count(NYX_HOST_CALL_LIST_APPEND); }

/** Switches every injected host failure off when it goes out of scope. */
class HostFaultsOff {
public:
    HostFaultsOff() = default;
    ~HostFaultsOff()
    {
        nyx_host_fail_list_append(0);
        nyx_host_fail_port_create(0);
        nyx_host_fail_module_create(0);
    }
    HostFaultsOff(const HostFaultsOff &) = delete;
    HostFaultsOff &operator=(const HostFaultsOff &) = delete;
};

} // namespace ppbase_harness
