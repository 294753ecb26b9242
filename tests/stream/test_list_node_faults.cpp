/* Reservation and release when the host cannot make a list node: whichever
 * append of the operation fails, it fails there and leaves the links mutual,
 * the counts equal to the lists and no node behind, and the same call goes
 * through once the host has nodes again. Reservations run both on their own
 * and from inside a send that walks the sink port's link list, where the old
 * list has to wait for the walk to end. */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nyx_host_actions.h"
#include "ppbase_harness/host_faults.h"
#include "stream_fixture.h"
#include "support/log_text.h"
#include "support/named_case.h"

namespace stream_test {
namespace {

using ppbase_harness::fail_list_append;
using ppbase_harness::HostFaultsOff;
using ppbase_harness::list_appends_made;

constexpr uint32_t kX = 0x501;

std::string contains_line(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &seen : lines) {
        if (seen == line)
            return line;
    }
    return "(missing) " + line;
}

class ListNodeFaults : public StreamTest {
protected:
    /* The sink port holds kX and both first source ports are linked to it. */
    void open_two_sources()
    {
        ASSERT_TRUE(reserve(sink(0), kX));
        ASSERT_TRUE(reserve(src(0), kX));
        ASSERT_TRUE(reserve(src(1), kX));
        log_.clear();
    }
    void fresh_module() { use_module(std::make_unique<ppbase_harness::ModuleHarness>("cam")); }

    HostFaultsOff faults_off_;
};

struct ReleaseCase : NamedCase {
    bool sink_first;  /* release the sink port's stream (else the first source's) */
    bool during_walk; /* from inside a send along the sink port's list */
};

class ReleaseWithoutNode : public ListNodeFaults,
                           public ::testing::WithParamInterface<ReleaseCase> {
protected:
    nyx_port *released() { return GetParam().sink_first ? sink(0) : src(0); }

    /* Releases with the fail_at-th append failing; counts the appends. */
    nyx_boolean release_failing(int32_t fail_at)
    {
        nyx_boolean result = NYX_FALSE;
        auto release_now = [&] {
            nyx_host_reset_call_counts();
            fail_list_append(fail_at);
            result = release(released(), kX);
            fail_list_append(0);
            appends_ = list_appends_made();
        };
        if (!GetParam().during_walk) {
            release_now();
            return result;
        }
        h().upstream(0);
        h().downstream(0).on_event([&](ppbase_harness::PeerPort &, nyx_event &) { release_now(); });
        h().push_event(sink(0), 1, NYX_EVENT_DOWNSTREAM, kX);
        h().downstream(0).on_event(nullptr);
        return result;
    }

    uint64_t appends_ = 0;
};

TEST_P(ReleaseWithoutNode, FailsWithLinksMutualAndCanBeRepeated)
{
    open_two_sources();
    ASSERT_EQ(release_failing(0), NYX_TRUE);
    const uint64_t appends = appends_;
    ASSERT_GT(appends, 0u);

    for (uint64_t k = 1; k <= appends; k++) {
        SCOPED_TRACE("append " + std::to_string(k) + " of " + std::to_string(appends));
        fresh_module();
        open_two_sources();
        EXPECT_EQ(release_failing(static_cast<int32_t>(k)), NYX_FALSE);
        EXPECT_EQ(contains_line(lines(), log_text(log_lines::kUnreserveUnlinkFailed)),
                  log_text(log_lines::kUnreserveUnlinkFailed));
        EXPECT_GE(slot_index(released(), kX), 0) << "a failed release keeps the slot";
        expect_consistent(h().module());

        EXPECT_EQ(release(released(), kX), NYX_TRUE) << "the stream stays releasable";
        EXPECT_EQ(slot_index(released(), kX), -1);
        expect_consistent(h().module());
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ReleaseWithoutNode,
    ::testing::Values(ReleaseCase{{"sink_with_two_sources"}, true, false},
                      ReleaseCase{{"source_linked_to_sink"}, false, false},
                      ReleaseCase{{"sink_while_a_send_walks_it"}, true, true},
                      ReleaseCase{{"source_while_a_send_walks_the_sink"}, false, true}),
    CaseName());

struct ReserveCase : NamedCase {
    bool during_walk; /* reserve from inside a send along the sink port's list */
};

class ReserveWithoutNode : public ListNodeFaults,
                           public ::testing::WithParamInterface<ReserveCase> {
protected:
    /* Sink 0 holds kX with source 0 linked; source 1 reserves kX, either
     * directly or from the downstream peer of source 0 while a forwarded
     * event walks sink 0's list. */
    nyx_boolean reserve_second_source(int32_t fail_at)
    {
        EXPECT_TRUE(reserve(sink(0), kX));
        EXPECT_TRUE(reserve(src(0), kX));
        log_.clear();
        state_before_ = module_state(h().module());
        nyx_boolean reserved = NYX_FALSE;
        auto reserve_now = [&] {
            nyx_host_reset_call_counts();
            fail_list_append(fail_at);
            reserved = reserve(src(1), kX);
            fail_list_append(0);
            appends_ = list_appends_made();
        };
        if (!GetParam().during_walk) {
            reserve_now();
            return reserved;
        }
        h().upstream(0);
        h().downstream(0).on_event([&](ppbase_harness::PeerPort &, nyx_event &) { reserve_now(); });
        EXPECT_EQ(h().push_event(sink(0), 1, NYX_EVENT_DOWNSTREAM, kX), NYX_TRUE);
        h().downstream(0).on_event(nullptr);
        return reserved;
    }

    std::string state_before_;
    uint64_t appends_ = 0;
};

TEST_P(ReserveWithoutNode, IsRefusedWithNothingChangedAndNothingLeaked)
{
    ASSERT_EQ(reserve_second_source(0), NYX_TRUE);
    const uint64_t appends = appends_;
    ASSERT_GT(appends, 0u);

    for (uint64_t k = 1; k <= appends; k++) {
        SCOPED_TRACE("append " + std::to_string(k) + " of " + std::to_string(appends));
        fresh_module();
        EXPECT_EQ(reserve_second_source(static_cast<int32_t>(k)), NYX_FALSE);
        EXPECT_EQ(module_state(h().module()), state_before_)
            << "a refused reservation changed links";
        expect_consistent(h().module());
        EXPECT_FALSE(lines().empty()) << "a refusal without a line";
        EXPECT_EQ(reserve(src(1), kX), NYX_TRUE) << "the reservation goes through afterwards";
        expect_consistent(h().module());
    }
}

INSTANTIATE_TEST_SUITE_P(, ReserveWithoutNode,
                         ::testing::Values(ReserveCase{{"alone"}, false},
                                           ReserveCase{{"while_a_send_walks_the_sink"}, true}),
                         CaseName());

} // namespace
} // namespace stream_test
