/* The allocation wrappers the sweep counts with: realloc is counted and can
 * fail like malloc and calloc, the live count follows every block that
 * realloc makes, moves or gives back, and a function armed for the k-th
 * allocation runs inside that one, once. The wrappers are called directly,
 * as the library's own calls reach them. */
#include <gtest/gtest.h>

#include <cstddef>

#include "malloc_faults.h"

extern "C" void *__wrap_malloc(size_t size);
extern "C" void *__wrap_realloc(void *block, size_t size);
extern "C" void __wrap_free(void *block);

namespace {

TEST(MallocFaults, ReallocIsCountedFailableAndKeepsTheLiveCount)
{
    const long live = malloc_faults_live();
    const long calls = malloc_faults_calls();

    void *block = __wrap_realloc(nullptr, 8); /* makes a block */
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(malloc_faults_live(), live + 1);
    block = __wrap_realloc(block, 64); /* replaces it */
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(malloc_faults_live(), live + 1);

    malloc_faults_fail_nth(2);
    void *grown = __wrap_realloc(block, 128);
    ASSERT_NE(grown, nullptr) << "the first call after arming must not fail";
    block = grown;
    EXPECT_EQ(__wrap_realloc(block, 256), nullptr) << "the second one fails";
    EXPECT_EQ(malloc_faults_live(), live + 1) << "a failed realloc keeps its block";
    EXPECT_EQ(malloc_faults_calls(), calls + 4);

    EXPECT_EQ(__wrap_realloc(block, 0), nullptr); /* gives it back */
    EXPECT_EQ(malloc_faults_live(), live);
    EXPECT_EQ(malloc_faults_calls(), calls + 4) << "giving back is no allocation";
}

struct Inside {
    long calls_seen = -1;
    int runs = 0;
};

void note_inside(void *arg)
{
    auto *inside = static_cast<Inside *>(arg);
    inside->calls_seen = malloc_faults_calls();
    inside->runs++;
}

/* Runs inside the k-th allocation of the library's own calls, once, also
 * when that allocation is the one armed to fail. */
TEST(MallocFaults, ArmedFunctionRunsInsideTheKthAllocationOnce)
{
    for (const bool also_fails : {false, true}) {
        SCOPED_TRACE(also_fails ? "that allocation fails too" : "that allocation is made");
        Inside inside;
        const long calls = malloc_faults_calls();
        malloc_faults_run_at_nth(3, note_inside, &inside);
        if (also_fails)
            malloc_faults_fail_nth(3);
        void *blocks[4];
        for (void *&block : blocks)
            block = __wrap_malloc(16);
        EXPECT_EQ(inside.runs, 1);
        EXPECT_EQ(inside.calls_seen, calls + 3);
        EXPECT_EQ(blocks[2] == nullptr, also_fails);
        for (void *block : blocks)
            __wrap_free(block);
    }
    malloc_faults_run_at_nth(0, nullptr, nullptr);
    malloc_faults_fail_nth(0);
}

/* Switched off before its call comes, it never runs. */
TEST(MallocFaults, ArmedFunctionSwitchedOffDoesNotRun)
{
    Inside inside;
    malloc_faults_run_at_nth(1, note_inside, &inside);
    malloc_faults_run_at_nth(0, nullptr, nullptr);
    __wrap_free(__wrap_malloc(16));
    EXPECT_EQ(inside.runs, 0);
}

} // namespace
