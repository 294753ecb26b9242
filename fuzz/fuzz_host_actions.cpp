/* libFuzzer target: the input is a script of host actions (see fuzz_world.h)
 * on up to three modules. After every action the records' rules and the
 * ledger of diverted buffers are checked;
 * after the tear-down at the end, every host list node must be back.
 * The watch of diverted buffers captures the library's log lines (it reads
 * the drains' drop lines); FUZZ_LOG=1 in the environment shows them too. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "byte_reader.h"
#include "fuzz_world.h"
#include "nyx_host_actions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int64_t nodes_at_start = nyx_host_live_list_nodes();
    {
        fuzz::ByteReader in(data, size);
        fuzz::FuzzWorld world(in);
        while (!in.empty()) {
            world.step();
            world.check();
        }
    }
    const int64_t nodes_left = nyx_host_live_list_nodes() - nodes_at_start;
    if (nodes_left != 0) {
        std::fprintf(stderr, "fuzz finding: %lld host list nodes left after tear-down\n",
                     static_cast<long long>(nodes_left));
        std::abort();
    }
    return 0;
}
