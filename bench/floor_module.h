/* Inside libppbase_bench_floors.so (fair_floor.h): the floors' port record,
 * the two kinds of floor, and the walk guard that tells them apart. */
#pragma once

#include <pthread.h>

#include "base_port.h"
#include "common/spinning_lock.h"
#include "library_api.h"

namespace orvid_bench {

/* A floor port's record: the exported one first, then the walk registration
 * words: the walks registered now, and whether a change of the port's links
 * is under way (set while it waits for the walks to end). */
struct FairPort {
    base_port_private exported;
    uint32_t walks;
    uint32_t changing;
};

inline FairPort *fair_port_of(nyx_port *port)
{
    return reinterpret_cast<FairPort *>(port->port_private);
}

/* The lowest slot of priv holding identity, or NULL. */
inline base_port_stream_data *fair_slot_for(base_port_private *priv, uint32_t identity)
{
    for (base_port_stream_data &slot : priv->streams) {
        if (slot.stream_info != nullptr && slot.stream_info->identity == identity)
            return &slot;
    }
    return nullptr;
}

/* The fair floors' walk: no guard at all. */
struct UnguardedWalk {
    explicit UnguardedWalk(FairPort *) {}
};

/* The lean floor's walk: registered at the port for as long as it reads the
 * port's links, so that a change (ChangeWindow) waits until it ends; a walk
 * that finds a change under way lets go and waits for it. */
class RegisteredWalk {
public:
    explicit RegisteredWalk(FairPort *port) : port_(port)
    {
        __atomic_add_fetch(&port_->walks, 1, __ATOMIC_SEQ_CST);
        /* In one total order with the change's raising of changing and its
         * look at walks: the change sees this walk, or this sees the change. */
        if (__builtin_expect(__atomic_load_n(&port_->changing, __ATOMIC_SEQ_CST) != 0, 0))
            wait_for_change(port_);
    }
    ~RegisteredWalk() { __atomic_sub_fetch(&port_->walks, 1, __ATOMIC_SEQ_CST); }
    RegisteredWalk(const RegisteredWalk &) = delete;
    RegisteredWalk &operator=(const RegisteredWalk &) = delete;

private:
    /* Lets go, waits for the change to end, and registers again. */
    __attribute__((noinline, cold)) static void wait_for_change(FairPort *port)
    {
        do {
            __atomic_sub_fetch(&port->walks, 1, __ATOMIC_SEQ_CST);
            while (__atomic_load_n(&port->changing, __ATOMIC_SEQ_CST) != 0)
                orvid::cpu_relax();
            __atomic_add_fetch(&port->walks, 1, __ATOMIC_SEQ_CST);
        } while (__atomic_load_n(&port->changing, __ATOMIC_SEQ_CST) != 0);
    }

    FairPort *port_;
};

/* A change of a port's links: raised before, and held until no registered
 * walk reads them. Changes are serialised by the floors' setup lock. */
class ChangeWindow {
public:
    explicit ChangeWindow(FairPort *port) : port_(port)
    {
        __atomic_store_n(&port_->changing, 1, __ATOMIC_SEQ_CST);
        while (__atomic_load_n(&port_->walks, __ATOMIC_SEQ_CST) != 0)
            orvid::cpu_relax();
    }
    ~ChangeWindow() { __atomic_store_n(&port_->changing, 0, __ATOMIC_RELEASE); }
    ChangeWindow(const ChangeWindow &) = delete;
    ChangeWindow &operator=(const ChangeWindow &) = delete;

private:
    FairPort *port_;
};

/* How a floor takes pending_lock. */
void plain_lock(pthread_mutex_t *mutex);

/* The floors: how each takes pending_lock and guards its walks. */
struct FairFloor {
    static void lock(pthread_mutex_t *mutex) { orvid::spin_then_lock(mutex); }
    using Walk = UnguardedWalk;
};
struct FairPlainMutexFloor {
    static void lock(pthread_mutex_t *mutex) { plain_lock(mutex); }
    using Walk = UnguardedWalk;
};
struct LeanFloor {
    static void lock(pthread_mutex_t *mutex) { orvid::spin_then_lock(mutex); }
    using Walk = RegisteredWalk;
};

/* The floor module as a LibraryApi: sixteen ports as base_module_init makes
 * them, with Floor's event functions. */
template <class Floor> LibraryApi floor_api();

/* Event functions installed in a floor module's ports; defined for the three
 * floors above. */
template <class Floor> nyx_boolean floor_src_event_func(nyx_port *port, nyx_event *event);
template <class Floor> nyx_boolean floor_sink_event_func(nyx_port *port, nyx_event *event);

} // namespace orvid_bench
