/* The exported nyx_port_create behind PortCreateSpy; it reaches the host
 * stand-in's through dlsym(RTLD_NEXT). */
#include "port_create_spy.h"

#include <dlfcn.h>

#include <mutex>

#include "nyx_host.h"

namespace frame_test {
namespace {

using port_create_fn = nyx_port *(*)(const char *, int32_t);

// Shared by the PortCreateSpy members and the exported nyx_port_create; the mutex guards the other
// three fields.
struct SpyState {
    std::mutex mutex;
    bool active = false;
    PortCreateSpy::Mode mode = PortCreateSpy::Mode::Record;
    std::vector<PortCreateCall> calls;
};

SpyState &state()
{
    // Built on first use, so even a port made during static initialisation finds it ready.
    static SpyState spy;
    return spy;
}

port_create_fn standin_port_create()
{
    // RTLD_NEXT skips this binary's own definition; a plain call by name would recurse.
    static const auto real = reinterpret_cast<port_create_fn>(dlsym(RTLD_NEXT, "nyx_port_create"));
    return real;
}

/* True when the call must fail here rather than reach the stand-in. */
bool note_call(const char *name, int32_t direction)
{
    SpyState &spy = state();
    std::lock_guard<std::mutex> lock(spy.mutex);
    if (!spy.active)
        return false;
    // Recorded before the mode is looked at, so failed calls count too: sixteen refused creations
    // leave sixteen entries. A null name is kept as "".
    spy.calls.push_back({name != nullptr ? name : "", direction});
    return spy.mode == PortCreateSpy::Mode::FailAll;
}

} // namespace

PortCreateSpy::PortCreateSpy(Mode mode)
{
    SpyState &spy = state();
    std::lock_guard<std::mutex> lock(spy.mutex);
    spy.active = true;
    spy.mode = mode;
    // Records outlast the spy that took them, so a new one drops them.
    spy.calls.clear();
}

PortCreateSpy::~PortCreateSpy()
{
    SpyState &spy = state();
    std::lock_guard<std::mutex> lock(spy.mutex);
    spy.active = false;
}

std::vector<PortCreateCall> PortCreateSpy::calls() const
{
    SpyState &spy = state();
    std::lock_guard<std::mutex> lock(spy.mutex);
    // The copy is made before the lock is released.
    return spy.calls;
}

} // namespace frame_test

extern "C" nyx_port *nyx_port_create(const char *name, int32_t direction)
{
    if (frame_test::note_call(name, direction))
        return nullptr;
    return frame_test::standin_port_create()(name, direction);
}
