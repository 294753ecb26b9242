/* Host modules: the record the library sees, followed by the host's own part,
 * which keeps the module type of each stream identity. */
#include <cstdlib>
#include <cstring>
#include <new>

#include "call_counter.h"
#include "failure_injection.h"
#include "host_choices.h"
#include "list_ops.h"
#include "module_type_table.h"
#include "port_ops.h"
#include "standin_api.h"

namespace nyxhost {
namespace {

struct host_module {
    nyx_module module; // first: the library gets &module
    module_type_table types;
};

// Valid only for a module that make_module built, where the nyx_module is the start of a
// host_module. Null passes through as null, so callers test module before using the result.
host_module *host_part(nyx_module *module) { return reinterpret_cast<host_module *>(module); }

nyx_module *make_module(const char *name)
{
    // A null name becomes an empty heap string, so the destroy call can free the name without a
    // special case.
    char *name_copy = strdup(name != nullptr ? name : "");
    void *memory = std::calloc(1, sizeof(host_module));
    // Both allocations are tried before the test; free accepts null, so one path cleans up
    // whichever of them succeeded.
    if (name_copy == nullptr || memory == nullptr) {
        std::free(name_copy);
        std::free(memory);
        return nullptr;
    }
    // calloc runs no constructors, and the table's mutex needs one, so the record is constructed
    // in place. The braces also zero the nyx_module, leaving both port lists empty.
    host_module *made = new (memory) host_module{};
    made->module.name = name_copy;
    return &made->module;
}

// The ports' private records were released by the library beforehand.
void release_ports(nyx_list *ports)
{
    // The ports go first, while the nodes that lead to them still exist; list_free_all then
    // releases the nodes and never looks at their data.
    for (nyx_list *node = ports; node != nullptr; node = list_next(node)) {
        port_release(static_cast<nyx_port *>(node->data));
    }
    list_free_all(ports);
}

} // namespace
} // namespace nyxhost

using nyxhost::count_call;
using nyxhost::host_part;

NYX_STANDIN_API nyx_module *nyx_module_create(const char *name)
{
    count_call(NYX_HOST_CALL_MODULE_CREATE);
    if (nyxhost::injected_failure_due(nyxhost::injection_point::module_create)) {
        return nullptr;
    }
    return nyxhost::make_module(name);
}

NYX_STANDIN_API int32_t nyx_module_destroy(nyx_module *module)
{
    count_call(NYX_HOST_CALL_MODULE_DESTROY);
    if (module == nullptr) {
        return -1;
    }
    // Both lists and the name are reached through module, so they are released before the record
    // that holds them.
    nyxhost::release_ports(module->src_ports);
    nyxhost::release_ports(module->sink_ports);
    std::free(const_cast<char *>(module->name));
    nyxhost::host_module *owned = host_part(module);
    // Undoes the placement new by hand: the destructor frees the type table's array, then free
    // returns the calloc block. A delete would not match how the memory was obtained.
    owned->~host_module();
    std::free(owned);
    return 0;
}

NYX_STANDIN_API int32_t nyx_module_find_type(nyx_module *module, uint32_t identity)
{
    count_call(NYX_HOST_CALL_MODULE_FIND_TYPE);
    return nyxhost::find_type_answer(module != nullptr &&
                                     host_part(module)->types.find(identity, nullptr));
}

/* NYX_TRUE when identity had a type. */
NYX_STANDIN_API int32_t nyx_module_remove_type(nyx_module *module, uint32_t identity)
{
    count_call(NYX_HOST_CALL_MODULE_REMOVE_TYPE);
    return module != nullptr && host_part(module)->types.erase(identity) ? NYX_TRUE : NYX_FALSE;
}

/* NYX_TRUE when the type is set, NYX_FALSE when out of memory. */
NYX_STANDIN_API int32_t nyx_module_add_type(nyx_module *module, uint32_t module_type,
                                            uint32_t identity)
{
    count_call(NYX_HOST_CALL_MODULE_ADD_TYPE);
    // The order of the arguments turns round here: this entry point takes the type first, set
    // takes the identity first. Both are uint32_t, so the compiler would not notice a swap.
    return module != nullptr && host_part(module)->types.set(identity, module_type) ? NYX_TRUE
                                                                                    : NYX_FALSE;
}

// Leaves *module_type untouched when the identity has no type, so check the result before reading
// it. This query is not counted as a library call.
NYX_STANDIN_API nyx_boolean nyx_host_module_type(nyx_module *module, uint32_t identity,
                                                 uint32_t *module_type)
{
    return module != nullptr && host_part(module)->types.find(identity, module_type) ? NYX_TRUE
                                                                                     : NYX_FALSE;
}
