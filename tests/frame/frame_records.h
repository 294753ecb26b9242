/* Reading and tearing down the library's frame records in tests: the ports a
 * module lists, their names, the checks every freshly made port must pass,
 * and a port made on its own that gives itself back. Shared by the frame
 * tests over the shipped library and over its malloc-fault copy. */
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base_module.h"
#include "ppbase_harness/host_lists.h"
#include "support/named_case.h"

namespace frame_test {

using ::CaseName;
using ::NamedCase;

inline std::vector<nyx_port *> ports_in(nyx_list *list)
{
    return ppbase_harness::host_list_elements<nyx_port>(list);
}

inline std::vector<std::string> names_in(nyx_list *list)
{
    std::vector<std::string> names;
    for (nyx_port *port : ports_in(list))
        names.emplace_back(port->name);
    return names;
}

/* prefix0, prefix1, ... prefix<count-1>. */
inline std::vector<std::string> numbered(const std::string &prefix, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back(prefix + std::to_string(i));
    return names;
}

/* A port as base_port_create leaves it: the direction it was made with, caps
 * kind 2, four free zeroed slots, no pending acknowledgements, no peer. */
inline void expect_fresh_port(const nyx_port *port, int32_t direction)
{
    SCOPED_TRACE(port->name);
    EXPECT_EQ(port->direction, direction);
    EXPECT_EQ(port->caps.caps_kind, BASE_PORT_CAPS_KIND);
    EXPECT_EQ(port->peer, nullptr);
    EXPECT_EQ(port->refcount, 0);
    ASSERT_NE(port->port_private, nullptr);
    const base_port_private &priv = *port->port_private;
    for (const base_port_stream_data &slot : priv.streams) {
        EXPECT_EQ(slot.stream_private, nullptr);
        EXPECT_EQ(slot.stream_info, nullptr);
        EXPECT_EQ(slot.int_link_list, nullptr);
        EXPECT_EQ(slot.int_link_count, 0);
    }
    EXPECT_EQ(priv.pending_acks, nullptr);
    EXPECT_EQ(priv.pending_ack_count, 0);
    EXPECT_EQ(priv.reserved_count, 0);
}

/* The tear-down a derived module does: every port's private record, then the
 * module (whose host ports the host gives back). */
inline void destroy_module(nyx_module *module)
{
    for (nyx_list *ports : {module->src_ports, module->sink_ports}) {
        for (nyx_port *port : ports_in(ports))
            EXPECT_EQ(base_port_destroy(port), 0);
    }
    base_module_deinit(module);
}

/* A port from base_port_create outside any module, given back whole. */
class OwnedPort {
public:
    OwnedPort(const char *name, int32_t direction) : port_(base_port_create(name, direction)) {}
    ~OwnedPort()
    {
        if (port_ == nullptr)
            return;
        /* Parted first, as the host parts a port before giving it back. */
        while (port_->port_private != nullptr && port_->peer != nullptr)
            port_->ext_unlink_func(nullptr, port_, port_->peer);
        base_port_destroy(port_);
        nyx_port_destroy(port_);
    }
    OwnedPort(const OwnedPort &) = delete;
    OwnedPort &operator=(const OwnedPort &) = delete;

    nyx_port *get() const { return port_; }
    nyx_port *operator->() const { return port_; }

private:
    nyx_port *port_;
};

} // namespace frame_test
