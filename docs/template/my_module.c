/* my_module: the wrapped sink event function, its count, and making and
 * destroying the module; see my_module.h. */
#include "my_module.h"

#include <pthread.h>
#include <stdlib.h>

struct my_module {
    nyx_module *module;
    nyx_port_event_fn base_sink_event; /* what base_module_init installed */
    pthread_mutex_t lock;              /* guards diverts; never held while calling the base */
    uint64_t diverts;
};

static nyx_list *next_node(const nyx_list *node)
{
    return node->next_count != 0 ? node->next[0] : NULL;
}

/* The port's first parent is its module, whose control record keeps what
 * base_module_set_parent stored. */
static my_module *module_of(const nyx_port *port)
{
    const nyx_module *module = port->parent_list ? port->parent_list->data : NULL;
    return module && module->module_private ? module->module_private->parent : NULL;
}

/* Any thread, also from inside a send the base makes: hold no lock of your
 * own while calling the base. */
static nyx_boolean my_module_sink_event(nyx_port *port, nyx_event *event)
{
    my_module *self = module_of(port);
    if (self == NULL)
        return NYX_FALSE;
    if (event->type == NYX_EVENT_TYPE_MODULE &&
        event->module_event_type == NYX_MODULE_EVENT_BUF_DIVERT) {
        pthread_mutex_lock(&self->lock);
        self->diverts++;
        pthread_mutex_unlock(&self->lock);
    }
    return self->base_sink_event(port, event);
}

my_module *my_module_create(const char *name)
{
    my_module *self = calloc(1, sizeof(*self));
    if (self == NULL)
        return NULL;
    if (pthread_mutex_init(&self->lock, NULL) != 0) {
        free(self);
        return NULL;
    }
    self->module = base_module_init(name);
    if (self->module == NULL) {
        pthread_mutex_destroy(&self->lock);
        free(self);
        return NULL;
    }
    base_module_set_parent(self->module, self);
    for (nyx_list *node = self->module->sink_ports; node != NULL; node = next_node(node)) {
        nyx_port *port = node->data;
        self->base_sink_event = port->event_func;
        port->event_func = my_module_sink_event;
    }
    return self;
}

nyx_module *my_module_host_module(const my_module *module) { return module->module; }

uint64_t my_module_diverts(my_module *module)
{
    pthread_mutex_lock(&module->lock);
    const uint64_t diverts = module->diverts;
    pthread_mutex_unlock(&module->lock);
    return diverts;
}

/* The ports of one list that still have their private record; 0 when each
 * was destroyed. */
static int destroy_ports(nyx_list *ports)
{
    int result = 0;
    for (nyx_list *node = ports; node != NULL; node = next_node(node)) {
        nyx_port *port = node->data;
        if (port->port_private != NULL && base_port_destroy(port) != 0)
            result = -1;
    }
    return result;
}

int my_module_destroy(my_module *module)
{
    if (module == NULL)
        return 0;
    const int src_ports = destroy_ports(module->module->src_ports);
    const int sink_ports = destroy_ports(module->module->sink_ports);
    if (src_ports != 0 || sink_ports != 0)
        return -1;
    base_module_deinit(module->module);
    pthread_mutex_destroy(&module->lock);
    free(module);
    return 0;
}
