/* The exhaustive failure sweep: the scenario of sweep_scenario.h runs once
 * without failure to count its points (host list appends and the library's
 * own allocations, reallocs included), then once per point with that one
 * failing. Every point whose run breaks a rule is named with the step it
 * failed in. It runs against a host whose list changes move nodes and one
 * whose nodes stay put. */
#include <gtest/gtest.h>

#include "nyx_host_actions.h"
#include "sweep_scenario.h"

namespace {

using sweep::FailurePoint;
using sweep::ScenarioRun;

std::string joined(const std::vector<std::string> &texts, size_t most)
{
    std::string out;
    for (size_t i = 0; i < texts.size() && i < most; i++)
        out += "\n    " + texts[i];
    if (texts.size() > most)
        out += "\n    ... " + std::to_string(texts.size() - most) + " more";
    return out;
}

class FailureSweep : public ::testing::TestWithParam<nyx_boolean> {
protected:
    FailureSweep() { nyx_host_set_list_relocation(GetParam()); }
    ~FailureSweep() override { nyx_host_set_list_relocation(NYX_TRUE); }
};

TEST_P(FailureSweep, EveryAppendAndAllocationPointKeepsTheRecordsAndEveryBufferAccounted)
{
    ScenarioRun clean(FailurePoint::None, 0);
    clean.run();
    ASSERT_TRUE(clean.problems().empty())
        << "the scenario breaks rules without any failure:" << joined(clean.problems(), 20);
    const ppbase_checks::DivertLedger::Tally seen = clean.tally();
    ASSERT_GT(seen.in_place, 0);
    ASSERT_GT(seen.upstream, 0);
    ASSERT_GT(seen.dropped, 0);
    /* The relinks under a walk clear and append entries and copy a full
     * table into a free one of the port's own: none of it needs memory. */
    EXPECT_EQ(clean.growth_allocations(), 0) << "relinks under a walk took memory";
    const std::vector<sweep::StepMark> marks = clean.marks();
    const long appends = static_cast<long>(marks.back().appends);
    const long mallocs = marks.back().mallocs;

    int broken = 0;
    for (FailurePoint point : {FailurePoint::ListAppend, FailurePoint::Malloc}) {
        const long points = point == FailurePoint::ListAppend ? appends : mallocs;
        for (long k = 1; k <= points; k++) {
            ScenarioRun run(point, static_cast<int32_t>(k));
            run.run();
            if (run.problems().empty())
                continue;
            broken++;
            ADD_FAILURE() << sweep::point_name(point, k, marks) << ":" << joined(run.problems(), 6);
        }
    }
    std::printf("failure sweep: %ld list append points, %ld malloc points (%ld while a port "
                "relinked under a walk), %d broke; a clean run: %ld in place, %ld upstream, "
                "%ld dropped\n",
                appends, mallocs, clean.growth_allocations(), broken, seen.in_place, seen.upstream,
                seen.dropped);
}

INSTANTIATE_TEST_SUITE_P(, FailureSweep, ::testing::Values(NYX_TRUE, NYX_FALSE),
                         [](const ::testing::TestParamInfo<nyx_boolean> &row) {
                             return std::string(row.param ? "relocating_host" : "host_in_place");
                         });

} // namespace
