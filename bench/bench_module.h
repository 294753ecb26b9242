/* A module set up for a benchmark: made with the library's base_module_init,
 * streams reserved the way the host does (sink port first, then the source
 * ports, which links them), lean peers joined to the ports in use; and torn
 * down in the reverse order, leaving nothing allocated. Setup only: nothing
 * here runs inside a timed loop. */
#pragma once

#include <deque>
#include <vector>

#include "base_module.h"
#include "library_api.h"

namespace orvid_bench {

/* The stream the single-stream benchmarks run on. */
constexpr uint32_t kStream = 0x101;

class BenchModule {
public:
    BenchModule(const LibraryApi &api, const char *name);
    ~BenchModule();
    BenchModule(const BenchModule &) = delete;
    BenchModule &operator=(const BenchModule &) = delete;

    /* False when the module, a port, a reservation or a join failed. */
    bool ok() const { return ok_; }
    nyx_port *sink(int index) const { return sinks_[index]; }
    nyx_port *src(int index) const { return srcs_[index]; }

    /* Reserves identity on sink port sink_index, then on src_count source
     * ports from first_src on, each of which the library links to it. */
    void add_stream(int sink_index, int first_src, int src_count, uint32_t identity);
    /* Joins a lean peer to the module port, once per port. */
    void join_peer(nyx_port *module_port);

private:
    struct Reservation {
        nyx_port *port;
        nyx_stream_info info;
    };
    struct Joint {
        nyx_port *module_port;
        nyx_port *peer;
    };

    void reserve(nyx_port *port, uint32_t identity);

    LibraryApi api_;
    nyx_module *module_ = nullptr;
    nyx_port *sinks_[BASE_MODULE_PORTS_PER_DIRECTION] = {};
    nyx_port *srcs_[BASE_MODULE_PORTS_PER_DIRECTION] = {};
    std::deque<Reservation> reservations_; /* a deque keeps each info in place */
    std::vector<Joint> joints_;
    bool ok_ = true;
};

/* The fan-out every single-thread benchmark uses: stream kStream on sink
 * port 0, linked to source ports 0..k-1, a lean peer upstream of sink port 0
 * and one downstream of each linked source port. */
class Fanout : public BenchModule {
public:
    Fanout(const LibraryApi &api, int k);
    nyx_port *sink() const { return BenchModule::sink(0); }
};

} // namespace orvid_bench
