/* Sees the library's calls of nyx_port_create from inside the test binary:
 * the binary exports its own nyx_port_create, which the library's call binds
 * to ahead of the host stand-in's. While a PortCreateSpy lives it records the
 * name and direction of every call in order and, when told to, fails them
 * all; otherwise each call goes straight on to the stand-in. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frame_test {

struct PortCreateCall {
    std::string name;
    int32_t direction;
    bool operator==(const PortCreateCall &other) const
    {
        return name == other.name && direction == other.direction;
    }
};

class PortCreateSpy {
public:
    enum class Mode { Record, FailAll };
    explicit PortCreateSpy(Mode mode = Mode::Record);
    ~PortCreateSpy();
    PortCreateSpy(const PortCreateSpy &) = delete;
    PortCreateSpy &operator=(const PortCreateSpy &) = delete;

    std::vector<PortCreateCall> calls() const;
};

} // namespace frame_test
