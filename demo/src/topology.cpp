/* Building the topology from a description: the rings found by a walk from
 * the source, the modules put in the order the host joins them, then each
 * module's ports and streams; see topology.h. */
#include "topology.h"

#include <algorithm>

#include "base_module.h"
#include "events.h"

namespace ppdemo {
namespace {

constexpr size_t kNone = SIZE_MAX;

class Builder {
public:
    Builder(const Description &description, Topology &topology, std::string &error)
        : d_(description), t_(topology), error_(error),
          module_of_(description.elements.size(), kNone), back_(description.links.size(), false)
    {
    }

    bool build();

private:
    const Element &element(size_t index) const { return d_.elements[index]; }
    bool fail(const std::string &why)
    {
        error_ = why;
        return false;
    }
    bool check_kinds(size_t &source);
    bool find_rings(size_t source);
    void walk(size_t node, std::vector<size_t> &path, std::vector<int> &state);
    bool order_modules(size_t source);
    bool add_entries(size_t m);
    bool add_exits(size_t m);
    bool picked(const Link &link, const std::vector<uint32_t> &upstream,
                std::vector<uint32_t> &streams);
    void assign_consumers();
    std::vector<uint32_t> carried_by(size_t element_index) const;

    const Description &d_;
    Topology &t_;
    std::string &error_;
    std::vector<size_t> module_of_; /* element -> index in t_.modules */
    std::vector<size_t> sinks_of_;  /* element -> index in t_.sinks, kNone */
    std::vector<bool> back_;        /* link closes a ring */
    std::vector<size_t> ring_of_;   /* link -> ring index */
    std::vector<size_t> order_;     /* module elements, host order */
};

bool Builder::check_kinds(size_t &source)
{
    source = kNone;
    for (size_t i = 0; i < d_.elements.size(); i++) {
        if (element(i).kind != ElementKind::Source)
            continue;
        if (source != kNone)
            return fail("two sources, " + element(source).name + " and " + element(i).name +
                        ": a pipeline has one");
        source = i;
    }
    if (source == kNone)
        return fail("no src: a pipeline starts with one");
    size_t source_links = 0;
    for (const Link &link : d_.links) {
        const Element &from = element(link.from);
        const Element &to = element(link.to);
        if (to.kind == ElementKind::Source)
            return fail(to.name + " is a source and takes no input");
        if (from.kind == ElementKind::Sinks)
            return fail(from.name + " holds consumers and feeds nothing");
        if (from.kind == ElementKind::Source && to.kind != ElementKind::Module)
            return fail(from.name + " feeds " + to.name + ": a source feeds a module");
        if (from.kind == ElementKind::Source && ++source_links > 1)
            return fail(from.name + " feeds more than one element: fan out from a module");
        if (link.from == link.to)
            return fail(from.name + " is joined to itself");
    }
    if (source_links == 0)
        return fail(element(source).name + " feeds nothing");
    return true;
}

/* Depth first from the source, in the order of the links: a link to an
 * element still on the walk's path goes back upstream, closing a ring. */
void Builder::walk(size_t node, std::vector<size_t> &path, std::vector<int> &state)
{
    state[node] = 1;
    path.push_back(node);
    for (size_t l = 0; l < d_.links.size(); l++) {
        const Link &link = d_.links[l];
        if (link.from != node)
            continue;
        if (state[link.to] == 1) {
            back_[l] = true;
            std::string ring;
            for (auto it = std::find(path.begin(), path.end(), link.to); it != path.end(); ++it)
                ring += element(*it).name + " -> ";
            ring_of_[l] = t_.rings.size();
            t_.rings.push_back(ring + element(link.to).name);
        } else if (state[link.to] == 0) {
            walk(link.to, path, state);
        }
    }
    path.pop_back();
    state[node] = 2;
}

bool Builder::find_rings(size_t source)
{
    std::vector<int> state(d_.elements.size(), 0);
    std::vector<size_t> path;
    ring_of_.assign(d_.links.size(), kNone);
    walk(source, path, state);
    for (size_t i = 0; i < d_.elements.size(); i++) {
        if (state[i] == 0)
            return fail(element(i).name + " is not fed from " + element(source).name);
    }
    return true;
}

/* Kahn's order over the links that go downstream: a module comes after
 * every module that feeds it. */
bool Builder::order_modules(size_t source)
{
    std::vector<size_t> inputs(d_.elements.size(), 0);
    for (size_t l = 0; l < d_.links.size(); l++) {
        if (!back_[l])
            inputs[d_.links[l].to]++;
    }
    std::vector<size_t> ready{source};
    while (!ready.empty()) {
        const size_t node = ready.front();
        ready.erase(ready.begin());
        if (element(node).kind == ElementKind::Module) {
            module_of_[node] = order_.size();
            order_.push_back(node);
        }
        for (size_t l = 0; l < d_.links.size(); l++) {
            if (!back_[l] && d_.links[l].from == node && --inputs[d_.links[l].to] == 0)
                ready.push_back(d_.links[l].to);
        }
    }
    for (size_t i = 0; i < d_.elements.size(); i++) {
        const bool has_output = std::any_of(d_.links.begin(), d_.links.end(),
                                            [i](const Link &link) { return link.from == i; });
        if (element(i).kind == ElementKind::Module && !has_output)
            return fail(element(i).name + " feeds nothing: end its branch with sinks");
    }
    return true;
}

std::vector<uint32_t> Builder::carried_by(size_t element_index) const
{
    if (element(element_index).kind == ElementKind::Source)
        return t_.identities;
    return t_.modules[module_of_[element_index]].carried;
}

/* The streams a link carries: those it or its downstream element picks,
 * each one the upstream carries; else all of them. */
bool Builder::picked(const Link &link, const std::vector<uint32_t> &upstream,
                     std::vector<uint32_t> &streams)
{
    const std::vector<uint32_t> &asked =
        !link.picked.empty() ? link.picked : element(link.to).picked;
    if (asked.empty()) {
        streams = upstream;
        return true;
    }
    for (uint32_t identity : asked) {
        if (std::find(upstream.begin(), upstream.end(), identity) == upstream.end()) {
            std::vector<uint32_t> one{identity};
            return fail(element(link.from).name + " ! " + element(link.to).name + " picks " +
                        identity_list(one) + ", which " + element(link.from).name +
                        " does not carry (" + identity_list(upstream) + ")");
        }
    }
    streams = asked;
    return true;
}

bool Builder::add_entries(size_t m)
{
    TopologyModule &module = t_.modules[m];
    const size_t node = order_[m];
    for (size_t l = 0; l < d_.links.size(); l++) {
        const Link &link = d_.links[l];
        if (link.to != node || back_[l])
            continue;
        TopologyEntry entry;
        entry.sink_index = static_cast<int32_t>(module.entries.size());
        if (entry.sink_index >= BASE_MODULE_PORTS_PER_DIRECTION)
            return fail(module.name + " has more inputs than its 8 sink ports");
        if (!picked(link, carried_by(link.from), entry.streams))
            return false;
        entry.from_source = element(link.from).kind == ElementKind::Source;
        if (!entry.from_source) {
            entry.from_module = module_of_[link.from];
            /* The exit is added when the upstream module's exits are. */
            entry.from_exit = kNone;
        }
        for (uint32_t identity : entry.streams) {
            if (std::find(module.carried.begin(), module.carried.end(), identity) ==
                module.carried.end())
                module.carried.push_back(identity);
        }
        module.entries.push_back(entry);
    }
    std::sort(module.carried.begin(), module.carried.end());
    return true;
}

/* The entry a plain base module links a source port's stream to: the
 * first sink port that holds it. */
uint32_t linked_entry_bit(const TopologyModule &module, uint32_t identity)
{
    for (size_t e = 0; e < module.entries.size(); e++) {
        const std::vector<uint32_t> &streams = module.entries[e].streams;
        if (std::find(streams.begin(), streams.end(), identity) != streams.end())
            return 1u << e;
    }
    return 0;
}

bool Builder::add_exits(size_t m)
{
    const size_t node = order_[m];
    for (size_t l = 0; l < d_.links.size(); l++) {
        const Link &link = d_.links[l];
        if (link.from != node)
            continue;
        TopologyModule &module = t_.modules[m];
        std::vector<uint32_t> streams;
        if (!picked(link, module.carried, streams))
            return false;
        TopologyExit exit;
        exit.streams = streams;
        for (uint32_t identity : streams)
            exit.linked_entries |= linked_entry_bit(module, identity);
        std::vector<TopologyExit> added;
        if (element(link.to).kind == ElementKind::Sinks) {
            TopologySinks &sinks = t_.sinks[sinks_of_[link.to]];
            sinks.module = m;
            sinks.streams = streams;
            exit.to_consumer = true;
            for (size_t consumer : sinks.consumers) {
                exit.target = consumer;
                t_.consumers[consumer] = {sinks_of_[link.to], m,
                                          module.exits.size() + added.size()};
                added.push_back(exit);
            }
        } else {
            exit.target = module_of_[link.to];
            exit.ring_back = back_[l];
            exit.ring = ring_of_[l];
            exit.target_entry = 0;
            TopologyModule &target = t_.modules[exit.target];
            if (!exit.ring_back) {
                for (TopologyEntry &entry : target.entries) {
                    if (!entry.from_source && entry.from_module == m && entry.from_exit == kNone) {
                        entry.from_exit = module.exits.size();
                        exit.target_entry = static_cast<size_t>(&entry - target.entries.data());
                        break;
                    }
                }
            }
            added.push_back(exit);
        }
        for (TopologyExit &each : added) {
            each.src_index = static_cast<int32_t>(module.exits.size());
            if (each.src_index >= BASE_MODULE_PORTS_PER_DIRECTION)
                return fail(module.name + " has more outputs than its 8 source ports (each "
                                          "consumer takes one)");
            module.exits.push_back(each);
        }
    }
    return true;
}

void Builder::assign_consumers()
{
    sinks_of_.assign(d_.elements.size(), kNone);
    for (size_t i = 0; i < d_.elements.size(); i++) {
        const Element &e = element(i);
        if (e.kind != ElementKind::Sinks)
            continue;
        TopologySinks sinks;
        sinks.name = e.name;
        sinks.answer = e.answer;
        sinks.deferred_ratio = e.deferred_ratio;
        sinks.dirty_ratio = e.dirty_ratio;
        sinks.threads = e.threads;
        for (int32_t c = 0; c < e.consumers; c++) {
            sinks.consumers.push_back(t_.consumers.size());
            t_.consumers.push_back({t_.sinks.size(), 0, 0});
        }
        sinks_of_[i] = t_.sinks.size();
        t_.sinks.push_back(sinks);
    }
}

bool Builder::build()
{
    size_t source = kNone;
    if (!check_kinds(source) || !find_rings(source) || !order_modules(source))
        return false;
    t_.source_name = element(source).name;
    const int32_t streams = element(source).streams;
    t_.identities.assign(kStreamIdentities, kStreamIdentities + streams);
    for (size_t node : order_)
        t_.modules.push_back({element(node).name, element(node).path, {}, {}, {}});
    assign_consumers();
    /* Entries first, in the host's order, so that each module knows what it
     * carries before its outputs pick from it. */
    for (size_t m = 0; m < t_.modules.size(); m++) {
        if (!add_entries(m))
            return false;
    }
    /* The source diverts on what its link carries, however many it has. */
    t_.identities = t_.modules.front().entries.front().streams;
    for (size_t m = 0; m < t_.modules.size(); m++) {
        if (!add_exits(m))
            return false;
    }
    /* Every sinks element is fed by one module. */
    for (size_t i = 0; i < d_.elements.size(); i++) {
        const size_t feeds = static_cast<size_t>(std::count_if(
            d_.links.begin(), d_.links.end(), [i](const Link &link) { return link.to == i; }));
        if (element(i).kind == ElementKind::Sinks && feeds != 1)
            return fail(element(i).name + " is fed by " + std::to_string(feeds) +
                        " elements: consumers take one module's output");
    }
    return true;
}

} // namespace

bool build_topology(const Description &description, Topology &topology, std::string &error)
{
    topology = {};
    Builder builder(description, topology, error);
    return builder.build();
}

int64_t consumers_reached(const Topology &topology, size_t module, uint32_t identity)
{
    int64_t reached = 0;
    for (const TopologyExit &exit : topology.modules[module].exits) {
        if (std::find(exit.streams.begin(), exit.streams.end(), identity) == exit.streams.end() ||
            exit.ring_back)
            continue;
        reached += exit.to_consumer ? 1 : consumers_reached(topology, exit.target, identity);
    }
    return reached;
}

} // namespace ppdemo
