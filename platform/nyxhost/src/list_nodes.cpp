/* Host list nodes: each node carries its own one-entry next array, so a list
 * is singly linked through next[0]. Nodes are recycled through a small cache
 * per thread, which only its own thread touches; a node made on one thread and
 * released on another simply moves to the releasing thread's cache. While
 * lists relocate, released nodes bypass the cache (which then empties), so
 * every freed node is one the allocator (and ASan) knows as freed. The count of live nodes is a
 * per-thread tally too (thread_tally.h). */
#include "list_nodes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "host_choices.h"
#include "standin_api.h"
#include "thread_tally.h"

namespace nyxhost {
namespace {

struct list_node {
    nyx_list list; // first, so a node pointer is a list pointer
    nyx_list *next_slot[1];
};
static_assert(std::is_standard_layout<list_node>::value && offsetof(list_node, list) == 0,
              "a list_node must convert to and from its nyx_list");

constexpr uint32_t k_cache_limit = 256;

// Trivially destructible, so it stays usable while the thread's other
// thread_local objects are torn down.
struct node_cache {
    list_node *free_nodes; // chained through next_slot[0]
    uint32_t count;
    bool drain_registered;
    bool closed; // the thread is exiting: stop caching
};

// In static TLS (initial-exec), as the tallies: reached without a call.
__attribute__((tls_model("initial-exec"))) thread_local node_cache t_cache;

void drain(node_cache &cache)
{
    while (cache.free_nodes != nullptr) {
        list_node *node = cache.free_nodes;
        cache.free_nodes = reinterpret_cast<list_node *>(node->next_slot[0]);
        std::free(node);
    }
    cache.count = 0;
}

// Frees the cached nodes when the thread exits, so no node outlives it.
struct node_cache_drain {
    node_cache_drain() = default;
    node_cache_drain(const node_cache_drain &) = delete;
    node_cache_drain &operator=(const node_cache_drain &) = delete;
    ~node_cache_drain()
    {
        t_cache.closed = true;
        drain(t_cache);
    }
};

thread_local node_cache_drain t_drain;

list_node *take_node()
{
    node_cache &cache = t_cache;
    list_node *node = cache.free_nodes;
    if (node == nullptr) {
        return static_cast<list_node *>(std::malloc(sizeof(list_node)));
    }
    cache.free_nodes = reinterpret_cast<list_node *>(node->next_slot[0]);
    --cache.count;
    return node;
}

void keep_or_free(list_node *node)
{
    node_cache &cache = t_cache;
    if (cache.closed || cache.count >= k_cache_limit || lists_relocate()) {
        std::free(node);
        return;
    }
    if (!cache.drain_registered) {
        // The first use of the thread_local registers its destructor.
        static_cast<void>(&t_drain);
        cache.drain_registered = true;
    }
    node->next_slot[0] = reinterpret_cast<nyx_list *>(cache.free_nodes);
    cache.free_nodes = node;
    ++cache.count;
}

} // namespace

nyx_list *list_node_make(void *data)
{
    list_node *node = take_node();
    if (node == nullptr) {
        return nullptr;
    }
    node->next_slot[0] = nullptr;
    node->list = nyx_list{};
    node->list.data = data;
    node->list.next = node->next_slot;
    node->list.next_count = 0;
    tally_add(k_live_nodes_tally, 1);
    return &node->list;
}

void list_node_release(nyx_list *node)
{
    tally_add(k_live_nodes_tally, -1);
    keep_or_free(reinterpret_cast<list_node *>(node));
}

void *list_node_room() { return std::malloc(sizeof(list_node)); }

void list_node_room_return(void *room) { std::free(room); }

nyx_list *list_node_move(nyx_list *node, void *room)
{
    auto *from = reinterpret_cast<list_node *>(node);
    auto *to = static_cast<list_node *>(room);
    to->next_slot[0] = from->next_slot[0];
    to->list = from->list;
    to->list.next = to->next_slot;
    std::free(from);
    return &to->list;
}

} // namespace nyxhost

NYX_STANDIN_API int64_t nyx_host_live_list_nodes(void)
{
    return nyxhost::tally_sum(nyxhost::k_live_nodes_tally);
}
