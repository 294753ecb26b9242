/* The floor module's construction, reservation and release (fair_floor.h),
 * and the floors' entry: setup, never timed. Ports carry a zero-filled
 * FairPort, are listed in the module as base_module_init lists them, and
 * link a source slot to the module's sink port of the same stream both ways,
 * as the library does; a change of a port's links waits out the walks
 * registered there. */
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "fair_floor.h"
#include "floor_module.h"
#include "lean_peer.h"

namespace orvid_bench {
namespace {

// The next array is read only when next_count is nonzero, so the last node yields NULL and ends
// every loop here.
nyx_list *next_node(const nyx_list *node)
{
    return node->next_count != 0 ? node->next[0] : nullptr;
}

// Needs a port that add_port has given its module: the first parent_list node is read with no
// check.
nyx_module *module_of(const nyx_port *port)
{
    return static_cast<nyx_module *>(port->parent_list->data);
}

// NULL when no sink port has reserved the identity yet, which is what makes fair_reserve refuse a
// source.
nyx_port *sink_holding(const nyx_module *module, uint32_t identity)
{
    for (nyx_list *node = module->sink_ports; node != nullptr; node = next_node(node)) {
        auto *port = static_cast<nyx_port *>(node->data);
        if (fair_slot_for(port->port_private, identity) != nullptr)
            return port;
    }
    return nullptr;
}

// A slot counts as free while its stream_info is NULL, so it stays unclaimed until fair_reserve
// stores one.
base_port_stream_data *free_slot(base_port_private *priv)
{
    for (base_port_stream_data &slot : priv->streams) {
        if (slot.stream_info == nullptr)
            return &slot;
    }
    return nullptr;
}

void link_one_way(base_port_stream_data *slot, nyx_port *other)
{
    slot->int_link_list = nyx_list_append(slot->int_link_list, other, nullptr, nullptr);
    slot->int_link_count++;
}

/* Serialises the changes, so that two never wait on each other's windows. */
pthread_mutex_t g_setup_lock = PTHREAD_MUTEX_INITIALIZER;

nyx_boolean fair_reserve(nyx_port *port, nyx_port_caps * /*peer_caps*/, nyx_stream_info *info)
{
    pthread_mutex_lock(&g_setup_lock);
    const ChangeWindow changing(fair_port_of(port));
    base_port_stream_data *slot = free_slot(port->port_private);
    nyx_port *sink =
        port->direction == NYX_PORT_SRC ? sink_holding(module_of(port), info->identity) : nullptr;
    const bool reserved = slot != nullptr && (port->direction != NYX_PORT_SRC || sink != nullptr);
    if (sink != nullptr && reserved) {
        const ChangeWindow sink_changing(fair_port_of(sink));
        link_one_way(fair_slot_for(sink->port_private, info->identity), port);
        link_one_way(slot, sink);
    }
    if (reserved)
        slot->stream_info = info;
    pthread_mutex_unlock(&g_setup_lock);
    return reserved ? NYX_TRUE : NYX_FALSE;
}

bool no_stream_left(const base_port_private *priv)
{
    for (const base_port_stream_data &slot : priv->streams) {
        if (slot.stream_info != nullptr)
            return false;
    }
    return true;
}

// Each record and its sends are one allocation, so freeing the node's data releases both. No lock
// is taken, so no event may be running on the port.
void drop_pending(base_port_private *priv)
{
    for (nyx_list *node = priv->pending_acks; node != nullptr; node = next_node(node))
        std::free(node->data);
    nyx_list_free_list(priv->pending_acks);
    priv->pending_acks = nullptr;
    priv->pending_ack_count = 0;
}

void unlink_back(nyx_port *other, nyx_port *port, uint32_t identity)
{
    base_port_stream_data *back = fair_slot_for(other->port_private, identity);
    if (back == nullptr)
        return;
    const ChangeWindow changing(fair_port_of(other));
    back->int_link_list = nyx_list_remove(back->int_link_list, port);
    back->int_link_count--;
}

nyx_boolean fair_unreserve(nyx_port *port, uint32_t identity)
{
    pthread_mutex_lock(&g_setup_lock);
    base_port_stream_data *slot = fair_slot_for(port->port_private, identity);
    if (slot != nullptr) {
        for (nyx_list *node = slot->int_link_list; node != nullptr; node = next_node(node))
            unlink_back(static_cast<nyx_port *>(node->data), port, identity);
        const ChangeWindow changing(fair_port_of(port));
        nyx_list_free_list(slot->int_link_list);
        *slot = {};
        if (no_stream_left(port->port_private))
            drop_pending(port->port_private);
    }
    pthread_mutex_unlock(&g_setup_lock);
    return slot != nullptr ? NYX_TRUE : NYX_FALSE;
}

template <class Floor> bool add_port(nyx_module *module, int32_t direction, int index)
{
    const bool is_src = direction == NYX_PORT_SRC;
    char name[BASE_PORT_NAME_SIZE];
    std::snprintf(name, sizeof(name), is_src ? "%s_src_%d" : "%s_sink_%d", module->name, index);
    /* A lean peer's port already records its peer on link. */
    nyx_port *port = make_lean_peer(name, direction);
    if (port == nullptr)
        return false;
    auto *priv = static_cast<base_port_private *>(std::calloc(1, sizeof(FairPort)));
    if (priv != nullptr)
        pthread_mutex_init(&priv->pending_lock, nullptr);
    port->port_private = priv;
    port->event_func = is_src ? floor_src_event_func<Floor> : floor_sink_event_func<Floor>;
    port->check_caps_reserve = fair_reserve;
    port->check_caps_unreserve = fair_unreserve;
    nyx_list *&ports = is_src ? module->src_ports : module->sink_ports;
    ports = nyx_list_append(ports, port, nullptr, nullptr);
    port->parent_list = nyx_list_append(port->parent_list, module, nullptr, nullptr);
    return priv != nullptr;
}

// Releases the private data only; the port stays listed in its module. Clearing port_private makes
// a second call return 0 without freeing again.
int32_t fair_port_destroy(nyx_port *port)
{
    if (port == nullptr)
        return -1;
    base_port_private *priv = port->port_private;
    if (priv == nullptr)
        return 0;
    drop_pending(priv);
    pthread_mutex_destroy(&priv->pending_lock);
    std::free(priv);
    port->port_private = nullptr;
    return 0;
}

template <class Floor> nyx_module *fair_module_init(const char *name)
{
    nyx_module *module = nyx_module_create(name);
    bool made = module != nullptr;
    for (int i = 0; made && i < BASE_MODULE_PORTS_PER_DIRECTION; i++)
        made =
            add_port<Floor>(module, NYX_PORT_SRC, i) && add_port<Floor>(module, NYX_PORT_SINK, i);
    if (!made && module != nullptr) {
        for (nyx_list *list : {module->src_ports, module->sink_ports}) {
            for (nyx_list *node = list; node != nullptr; node = next_node(node))
                fair_port_destroy(static_cast<nyx_port *>(node->data));
        }
        nyx_module_destroy(module);
        return nullptr;
    }
    return module;
}

void fair_module_deinit(nyx_module *module) { nyx_module_destroy(module); }

} // namespace

template <class Floor> LibraryApi floor_api()
{
    return {fair_module_init<Floor>, fair_port_destroy, fair_module_deinit};
}

} // namespace orvid_bench

extern "C" __attribute__((visibility("default"))) void
orvid_bench_floor_apis(orvid_bench::FloorApis *apis)
{
    using namespace orvid_bench;
    *apis = {floor_api<FairFloor>(), floor_api<FairPlainMutexFloor>(), floor_api<LeanFloor>()};
}
