/* Making and releasing a module: the host module, the library's module
 * operations, the control record and the sixteen pre-created ports. */
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base_module.h"
#include "common/host_traverse.h"
#include "common/log_lines.h"
#include "common/port_internal.h"
#include "frame/module_internal.h"

namespace {

void base_module_set_mod(nyx_module *module, uint32_t module_type, uint32_t identity)
{
    if (module == nullptr) {
        BASE_LOG(kSetModNoModule);
        return;
    }
    if (nyx_module_find_type(module, identity) != 1)
        nyx_module_remove_type(module, identity);
    nyx_module_add_type(module, module_type, identity);
}

nyx_boolean base_module_query_mod(nyx_module *module, void *query_buf)
{
    if (module == nullptr || query_buf == nullptr) {
        BASE_LOG(kQueryModRefused, static_cast<void *>(module), query_buf);
        return NYX_FALSE;
    }
    return NYX_TRUE;
}

nyx_boolean base_module_accept_op(void) { return NYX_TRUE; }

/* Every operation the host may call on our modules, in one place. */
void install_module_operations(nyx_module *module)
{
    module->set_mod = base_module_set_mod;
    module->query_mod = base_module_query_mod;
    module->aux_op_1 = base_module_accept_op;
    module->aux_op_2 = base_module_accept_op;
    module->aux_op_3 = base_module_accept_op;
}

/* Gives back a port that was made but cannot be listed. */
void give_back_port(nyx_port *port)
{
    base_port_destroy(port);
    nyx_port_destroy(port);
}

/* Makes the module's next port of one direction. A port that cannot be made,
 * or listed, leaves the count alone, so the numbers of that direction stay
 * without gaps. The port's parent list is made first: the module's list is
 * the last to change, so a port is never listed without its parent. */
void base_module_add_port(nyx_module *module, int32_t direction)
{
    base_module_ctrl *ctrl = module->module_private;
    const bool is_src = direction == NYX_PORT_SRC;
    int32_t &count = is_src ? ctrl->src_port_count : ctrl->sink_port_count;

    char name[BASE_PORT_NAME_SIZE];
    if (is_src)
        std::snprintf(name, sizeof(name), "%s_src_%d", module->name, count);
    else
        std::snprintf(name, sizeof(name), "%s_sink_%d", module->name, count);

    nyx_port *port = base_port_create(name, direction);
    if (port == nullptr) {
        BASE_LOG(kAddPortFailed);
        return;
    }
    nyx_list *parents = nyx_list_append(port->parent_list, module, nullptr, nullptr);
    if (parents == nullptr) {
        give_back_port(port);
        BASE_LOG(kAddPortFailed);
        return;
    }
    port->parent_list = parents;
    nyx_list *&ports = is_src ? module->src_ports : module->sink_ports;
    nyx_list *listed = nyx_list_append(ports, port, nullptr, nullptr);
    if (listed == nullptr) {
        give_back_port(port); /* its parent list goes with the host port */
        BASE_LOG(kAddPortFailed);
        return;
    }
    ports = listed;
    count++;
    orvid::module_internal *owner = orvid::internal_of(ctrl);
    orvid::internal_of(port)->owner = owner;
    /* Relaxed: deinit runs apart from every call that makes ports. */
    orvid::add_fetch(&owner->live_ports, 1, orvid::Order::relaxed);
}

} // namespace

extern "C" base_module_ctrl *base_module_create_ctrl(void)
{
    /* The exported record and the library's own, in one block. */
    auto *records =
        static_cast<orvid::module_records *>(std::malloc(sizeof(orvid::module_records)));
    if (records == nullptr) {
        BASE_LOG(kCtrlNoMemory);
        return nullptr;
    }
    new (&records->internal) orvid::module_internal();
    base_module_ctrl *ctrl = &records->exported;
    ctrl->sink_port_count = 0;
    ctrl->src_port_count = 0;
    ctrl->parent = nullptr;
    return ctrl;
}

extern "C" nyx_module *base_module_init(const char *name)
{
    if (name == nullptr) {
        BASE_LOG(kInitNoName);
        return nullptr;
    }
    BASE_LOG(kModuleInit, name);
    /* Learned here, off the event paths, which allocate nothing. */
    if (!orvid::learn_host_traverse()) {
        BASE_LOG(kInitNoTraverseProbe);
        return nullptr;
    }
    nyx_module *module = nyx_module_create(name);
    if (module == nullptr) {
        BASE_LOG(kInitNoHostModule);
        return nullptr;
    }
    install_module_operations(module);

    base_module_ctrl *ctrl = base_module_create_ctrl();
    if (ctrl == nullptr) {
        BASE_LOG(kInitNoCtrl);
        nyx_module_destroy(module);
        return nullptr;
    }
    module->module_private = ctrl;

    for (int i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++) {
        base_module_add_port(module, NYX_PORT_SRC);
        base_module_add_port(module, NYX_PORT_SINK);
    }
    return module;
}

/* Like free(NULL), a missing module is nothing to do. */
extern "C" void base_module_set_parent(nyx_module *module, void *parent)
{
    if (module == nullptr || module->module_private == nullptr)
        return;
    module->module_private->parent = parent;
}

extern "C" void base_module_deinit(nyx_module *module)
{
    if (module == nullptr)
        return;
    if (module->module_private != nullptr) {
        /* Freed under a live port, the module would be read through it
         * again; leaking it with a line is the lesser harm. Acquire pairs
         * with each destroy's release of its port. */
        const int32_t live = orvid::load(&orvid::internal_of(module->module_private)->live_ports,
                                         orvid::Order::acquire);
        if (live != 0) {
            BASE_LOG(kDeinitPortsLive, live, module->name);
            return;
        }
        /* Made in place by base_module_create_ctrl, ended in place. */
        orvid::internal_of(module->module_private)->~module_internal();
    }
    std::free(module->module_private);
    module->module_private = nullptr;
    nyx_module_destroy(module);
}
