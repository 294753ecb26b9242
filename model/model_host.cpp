/* The model check's host: list functions over nodes whose fields are shadowed
 * by Relacy variables, which move every node they change to a new one and
 * free the old, an append that can be made to fail, ports from a table, sends handed to the
 * scenario, modules from a table, the mutexes of C records and the atomically read fields mapped to
 * model mutexes and atomics, and a log that counts its lines by number and prints them only when
 * asked. */
#include "model_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/port_record.h"

#include "common/atomics.h"
#include "common/host_list.h"

namespace model {
namespace {

/* The nyx_list the library reads, first, so that the two share an address;
 * the shadows are what the model checks each read of the node against. */
struct ModelNode {
    explicit ModelNode(void *element)
    {
        node.data = element;
        node.next = &next_slot;
        node.next_count = 0;
        next_slot = nullptr;
        data($) = element;
        next($) = nullptr;
        visits($).store(0, rl::mo_relaxed);
    }

    nyx_list node;
    nyx_list *next_slot;
    rl::var<void *> data;
    rl::var<nyx_list *> next;
    rl::atomic<int> visits; /* a switch point per visit */
};

ModelNode *model_of(const nyx_list *node)
{
    return reinterpret_cast<ModelNode *>(const_cast<nyx_list *>(node));
}

/* Memory comes from the C library, not through Relacy: each free Relacy sees
 * is a choice its exhaustive search would branch on. Leaks are counted here
 * instead (live_nodes). Freed nodes keep their memory until the iteration
 * ends. */
constexpr int kMaxGraves = 4096;
void *graves[kMaxGraves];
int grave_count = 0;
int live = 0;

nyx_list *make_node(void *data)
{
    live++;
    return &(new (std::malloc(sizeof(ModelNode))) ModelNode(data))->node;
}

void release_node(nyx_list *node)
{
    ModelNode *model = model_of(node);
    model->~ModelNode();
    RL_ASSERT(grave_count < kMaxGraves);
    graves[grave_count++] = model;
    live--;
}

void set_next(nyx_list *node, nyx_list *next)
{
    ModelNode *model = model_of(node);
    model->next($) = next;
    model->next_slot = next;
    node->next_count = next != nullptr ? 1 : 0;
}

/* The host may keep its nodes as it likes: every change to a node (the
 * head of a list appended to, the node whose next an append or a removal
 * sets) moves it to a new node and frees the old one, so that a read of a
 * list outside the lock that guards its changes meets freed memory. Gives
 * the new node, linked from before (the node ahead of it, when there is
 * one, changed in place: it is the one the caller moved already, or the
 * list's head). */
nyx_list *relocated(nyx_list *before, nyx_list *node, nyx_list *next)
{
    nyx_list *moved = make_node(model_of(node)->data($));
    set_next(moved, next);
    if (before != nullptr)
        set_next(before, moved);
    release_node(node);
    return moved;
}

/* The element whose next append fails, while failing_armed. */
bool failing_armed = false;
const void *failing_data = nullptr;

struct NativeLock {
    pthread_mutex_t *native;
    orvid::ModelMutex *model;
};
constexpr int kMaxLocks = 64;
NativeLock locks[kMaxLocks];
int lock_count = 0;

orvid::ModelMutex *model_lock(pthread_mutex_t *native)
{
    for (int i = 0; i < lock_count; i++) {
        if (locks[i].native == native)
            return locks[i].model;
    }
    RL_ASSERT(lock_count < kMaxLocks);
    auto *lock = new (std::malloc(sizeof(orvid::ModelMutex))) orvid::ModelMutex;
    lock->init(false, false, false, false, $);
    locks[lock_count++] = {native, lock};
    return lock;
}

/* The model atomics that C records' fields stand for, by address. */
struct FieldShadow {
    const void *field;
    rl::atomic<uintptr_t> *model;
};
constexpr int kMaxFields = 64;
FieldShadow fields[kMaxFields];
int field_count = 0;

rl::atomic<uintptr_t> &model_field(const void *field, uintptr_t value)
{
    for (int i = 0; i < field_count; i++) {
        if (fields[i].field == field)
            return *fields[i].model;
    }
    RL_ASSERT(field_count < kMaxFields);
    auto *shadow = new (std::malloc(sizeof(rl::atomic<uintptr_t>))) rl::atomic<uintptr_t>;
    (*shadow)($).store(value, rl::mo_relaxed);
    fields[field_count++] = {field, shadow};
    return *shadow;
}

/* Lines logged in this iteration, by their number. */
constexpr int kMaxLine = 1024;
int line_counts[kMaxLine];
const bool print_log = std::getenv("ORVID_MODEL_LOG") != nullptr;

/* Ports from a fixed table, so that their addresses, which order the slot
 * locks of two ports, are the same in every iteration: Relacy replays
 * schedules and needs each iteration to run as the last did. */
constexpr int kMaxPorts = 40;
nyx_port ports[kMaxPorts];
char port_names[kMaxPorts][BASE_PORT_NAME_SIZE]; /* the host's copies */
bool port_used[kMaxPorts];

/* Modules the same way. */
constexpr int kMaxModules = 2;
nyx_module modules[kMaxModules];
char module_names[kMaxModules][BASE_PORT_NAME_SIZE];
bool module_used[kMaxModules];

SendHook send_hook = nullptr;
int asked[kMaxPorts]; /* sends the library asked for out of each port */

} // namespace

void set_send_hook(SendHook hook) { send_hook = hook; }

void fail_next_append_of(const void *data)
{
    failing_armed = true;
    failing_data = data;
}

int sends_asked(const nyx_port *port) { return asked[port - ports]; }

int live_nodes() { return live; }

int logged(int line) { return line >= 0 && line < kMaxLine ? line_counts[line] : 0; }

void begin_iteration()
{
    grave_count = 0;
    lock_count = 0;
    field_count = 0;
    live = 0;
    orvid::live_atomics = 0;
    for (int &count : line_counts)
        count = 0;
    for (bool &used : port_used)
        used = false;
    for (bool &used : module_used)
        used = false;
    for (int &count : asked)
        count = 0;
    failing_armed = false;
}

void end_iteration()
{
    for (int i = 0; i < grave_count; i++)
        std::free(graves[i]);
    grave_count = 0;
    for (int i = 0; i < lock_count; i++) {
        locks[i].model->deinit($);
        locks[i].model->orvid::ModelMutex::~ModelMutex();
        std::free(locks[i].model);
    }
    lock_count = 0;
    for (int i = 0; i < field_count; i++) {
        fields[i].model->~atomic();
        std::free(fields[i].model);
    }
    field_count = 0;
    live = 0;
}

} // namespace model

namespace orvid {

rl::memory_order model_order(Order order)
{
    switch (order) {
    case Order::relaxed: return rl::mo_relaxed;
    case Order::acquire: return rl::mo_acquire;
    case Order::release: return rl::mo_release;
    case Order::seq_cst: break;
    }
    return rl::mo_seq_cst;
}

const nyx_list *read_node(const nyx_list *node)
{
    model::ModelNode *model = model::model_of(node);
    model->visits($).load(rl::mo_relaxed);
    (void)static_cast<void *>(model->data($));
    (void)static_cast<nyx_list *>(model->next($));
    return node;
}

void *list_node_data(const nyx_list *node)
{
    model::ModelNode *model = model::model_of(node);
    model->visits($).load(rl::mo_relaxed);
    return model->data($);
}

ModelMutex *model_mutex_of(pthread_mutex_t *record_mutex)
{
    return model::model_lock(record_mutex);
}

rl::atomic<uintptr_t> &model_field_of(const void *field, uintptr_t value)
{
    return model::model_field(field, value);
}

} // namespace orvid

extern "C" {

nyx_list *nyx_list_append(nyx_list *list, void *data, void *, void *)
{
    if (model::failing_armed && data == model::failing_data) {
        model::failing_armed = false;
        return nullptr; /* the list is as it was */
    }
    nyx_list *node = model::make_node(data);
    if (list == nullptr)
        return node;
    nyx_list *last = list;
    for (nyx_list *next = orvid::list_next(last); next != nullptr; next = orvid::list_next(last))
        last = next;
    if (last == list)
        return model::relocated(nullptr, last, node);
    nyx_list *head = model::relocated(nullptr, list, orvid::list_next(list));
    nyx_list *before = head;
    while (orvid::list_next(before) != last)
        before = orvid::list_next(before);
    model::relocated(before, last, node);
    return head;
}

nyx_list *nyx_list_find_custom(nyx_list *list, void *user_data, nyx_list_match_fn match)
{
    for (nyx_list *node = list; node != nullptr; node = orvid::list_next(node)) {
        if (match(orvid::read_node(node)->data, user_data) != 0)
            return node;
    }
    return nullptr;
}

int32_t nyx_list_traverse(nyx_list *list, nyx_list_traverse_fn fn, void *user_data)
{
    for (nyx_list *node = list; node != nullptr; node = orvid::list_next(node)) {
        if (fn(orvid::read_node(node)->data, user_data) == 0)
            return NYX_FALSE;
    }
    return NYX_TRUE;
}

nyx_list *nyx_list_remove(nyx_list *list, void *data)
{
    nyx_list *prev = nullptr;
    nyx_list *before_prev = nullptr;
    for (nyx_list *node = list; node != nullptr; node = orvid::list_next(node)) {
        if (orvid::read_node(node)->data == data) {
            nyx_list *after = orvid::list_next(node);
            model::release_node(node);
            if (prev == nullptr)
                return after;
            /* The node whose next changes moves, and so may the head. */
            nyx_list *moved = model::relocated(before_prev, prev, after);
            return before_prev == nullptr ? moved : list;
        }
        before_prev = prev;
        prev = node;
    }
    return list;
}

int32_t nyx_list_free_list(nyx_list *list)
{
    while (list != nullptr) {
        nyx_list *next = orvid::list_next(list);
        model::release_node(list);
        list = next;
    }
    return 0;
}

nyx_port *nyx_port_create(const char *name, int32_t direction)
{
    int free_index = 0;
    while (free_index < model::kMaxPorts && model::port_used[free_index])
        free_index++;
    RL_ASSERT(free_index < model::kMaxPorts);
    model::port_used[free_index] = true;
    nyx_port *port = &model::ports[free_index];
    *port = nyx_port{};
    std::snprintf(model::port_names[free_index], sizeof model::port_names[free_index], "%s", name);
    port->name = model::port_names[free_index];
    port->direction = direction;
    return port;
}

int32_t nyx_port_destroy(nyx_port *port)
{
    model::port_used[port - model::ports] = false;
    return 0;
}

nyx_module *nyx_module_create(const char *name)
{
    int free_index = 0;
    while (free_index < model::kMaxModules && model::module_used[free_index])
        free_index++;
    RL_ASSERT(free_index < model::kMaxModules);
    model::module_used[free_index] = true;
    nyx_module *module = &model::modules[free_index];
    *module = nyx_module{};
    std::snprintf(model::module_names[free_index], sizeof model::module_names[free_index], "%s",
                  name);
    module->name = model::module_names[free_index];
    return module;
}

/* The ports stay the caller's; the host's lists of them go. */
int32_t nyx_module_destroy(nyx_module *module)
{
    nyx_list_free_list(module->src_ports);
    nyx_list_free_list(module->sink_ports);
    model::module_used[module - model::modules] = false;
    return 0;
}

/* No scenario gives a module types. */
int32_t nyx_module_find_type(nyx_module *, uint32_t) { return 0; }
int32_t nyx_module_remove_type(nyx_module *, uint32_t) { return 0; }
int32_t nyx_module_add_type(nyx_module *, uint32_t, uint32_t) { return 0; }

nyx_boolean nyx_port_send_event_to_peer(nyx_port *port, nyx_event *event)
{
    /* A walk that read an entry not yet written sends out of no port. */
    RL_ASSERT(port >= model::ports && port < model::ports + model::kMaxPorts);
    model::asked[port - model::ports]++;
    nyx_port *peer = orvid::load_peer(port);
    if (peer == nullptr)
        return NYX_FALSE;
    return model::send_hook != nullptr ? model::send_hook(port, peer, event) : NYX_TRUE;
}

/* Every format begins "[ERR] %s:%d, " or "[INFO] %s:%d, ": the function's
 * name, then the line's number. */
int __android_log_print(int, const char *, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    if (model::print_log) {
        va_list printed;
        va_copy(printed, args);
        std::vfprintf(stderr, fmt, printed);
        va_end(printed);
        std::fputc('\n', stderr);
    }
    (void)va_arg(args, const char *);
    const int line = va_arg(args, int);
    va_end(args);
    if (line >= 0 && line < model::kMaxLine)
        model::line_counts[line]++;
    return 0;
}

} // extern "C"
