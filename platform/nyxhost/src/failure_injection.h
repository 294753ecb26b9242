/* Armed failures of the host's create functions and list appends. */
#ifndef NYXHOST_FAILURE_INJECTION_H
#define NYXHOST_FAILURE_INJECTION_H

namespace nyxhost {

enum class injection_point { module_create, port_create, list_append };
constexpr int k_injection_points = 3;

/* Counts one call at point; true when it is the call that has to fail. */
bool injected_failure_due(injection_point point);

} // namespace nyxhost

#endif
