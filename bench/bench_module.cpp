/* BenchModule and Fanout; see bench_module.h. */
#include "bench_module.h"

#include <string>

#include "lean_peer.h"
#include "nyx_host_actions.h"

namespace orvid_bench {
namespace {

/* Fills ports with the elements of a host list, in list order. */
void collect_ports(nyx_list *list, nyx_port **ports)
{
    // Entries past the end of a short list stay null, which the constructor turns into ok_ =
    // false; a longer list is cut at the array size.
    int index = 0;
    for (nyx_list *node = list; node != nullptr && index < BASE_MODULE_PORTS_PER_DIRECTION;
         node = node->next_count != 0 ? node->next[0] : nullptr)
        ports[index++] = static_cast<nyx_port *>(node->data);
}

} // namespace

BenchModule::BenchModule(const LibraryApi &api, const char *name)
    : api_(api), module_(api.module_init(name))
{
    if (module_ == nullptr) {
        ok_ = false;
        return;
    }
    collect_ports(module_->sink_ports, sinks_);
    collect_ports(module_->src_ports, srcs_);
    for (int i = 0; i < BASE_MODULE_PORTS_PER_DIRECTION; i++)
        ok_ = ok_ && sinks_[i] != nullptr && srcs_[i] != nullptr;
}

BenchModule::~BenchModule()
{
    // Nothing can have been reserved or joined without a module, since add_stream and join_peer
    // return early while ok_ is false.
    if (module_ == nullptr)
        return;
    /* Source ports were reserved last; releasing them first unlinks the sinks. */
    for (auto it = reservations_.rbegin(); it != reservations_.rend(); ++it)
        nyx_host_release_stream(it->port, it->info.identity);
    // Peers go while the module ports they are joined to still exist.
    for (const Joint &joint : joints_) {
        nyx_host_part_ports(joint.peer, joint.module_port);
        nyx_port_destroy(joint.peer);
    }
    for (nyx_port *port : sinks_) {
        if (port != nullptr)
            api_.port_destroy(port);
    }
    for (nyx_port *port : srcs_) {
        if (port != nullptr)
            api_.port_destroy(port);
    }
    api_.module_deinit(module_);
}

void BenchModule::reserve(nyx_port *port, uint32_t identity)
{
    // The host is handed a pointer to the info, so the record enters the deque first, at the
    // address it keeps as others are added. A refused reservation is taken out again, so the
    // destructor does not release it.
    reservations_.push_back({port, {identity, 0}});
    if (!nyx_host_reserve_stream(port, nullptr, &reservations_.back().info)) {
        reservations_.pop_back();
        ok_ = false;
    }
}

void BenchModule::add_stream(int sink_index, int first_src, int src_count, uint32_t identity)
{
    if (!ok_)
        return;
    // For one sink and two sources from 0 on, the order is sink 0, source 0, source 1, and the
    // destructor releases source 1, source 0, sink 0. The indexes are not checked, so callers keep
    // them below BASE_MODULE_PORTS_PER_DIRECTION.
    reserve(sinks_[sink_index], identity);
    for (int i = first_src; i < first_src + src_count; i++)
        reserve(srcs_[i], identity);
}

void BenchModule::join_peer(nyx_port *module_port)
{
    if (!ok_)
        return;
    for (const Joint &joint : joints_) {
        if (joint.module_port == module_port)
            return;
    }
    const std::string name = std::string(module_port->name) + "_peer";
    const int32_t direction = module_port->direction == NYX_PORT_SRC ? NYX_PORT_SINK : NYX_PORT_SRC;
    nyx_port *peer = make_lean_peer(name.c_str(), direction);
    if (peer == nullptr || !nyx_host_join_ports(peer, module_port)) {
        // This peer is not in joints_ yet, so the destructor would not destroy it.
        if (peer != nullptr)
            nyx_port_destroy(peer);
        ok_ = false;
        return;
    }
    joints_.push_back({module_port, peer});
}

Fanout::Fanout(const LibraryApi &api, int k) : BenchModule(api, "bench")
{
    add_stream(0, 0, k, kStream);
    // The qualified name is needed because Fanout's own sink() hides the one taking an index.
    join_peer(BenchModule::sink(0));
    for (int i = 0; i < k; i++)
        join_peer(src(i));
}

} // namespace orvid_bench
