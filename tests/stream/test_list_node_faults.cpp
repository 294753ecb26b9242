/* Reservation and release when the host cannot make a list node. A
 * reservation fails at whichever of its appends fails and leaves the links
 * mutual, the counts equal to the lists and no node behind, and the same
 * call goes through once the host has nodes again. A release makes no node
 * at all: it answers TRUE with the host refusing the next one. Both run on
 * their own and from inside a send that walks the sink port's link list,
 * where the old list has to wait for the walk to end. */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nyx_host_actions.h"
#include "ppbase_harness/host_faults.h"
#include "stream_fixture.h"
#include "support/named_case.h"

namespace stream_test {
namespace {

using ppbase_harness::fail_list_append;
using ppbase_harness::HostFaultsOff;
using ppbase_harness::list_appends_made;

constexpr uint32_t kX = 0x501;

class ListNodeFaults : public StreamTest {
protected:
    void fresh_module() { use_module(std::make_unique<ppbase_harness::ModuleHarness>("cam")); }

    HostFaultsOff faults_off_;
};

struct ReleaseCase : NamedCase {
    int released;     /* the source port whose stream goes; -1: the sink port's */
    size_t sources;   /* source ports linked to the sink port */
    bool during_walk; /* from inside a send along the sink port's list */
};

class ReleaseWithoutNode : public ListNodeFaults,
                           public ::testing::WithParamInterface<ReleaseCase> {
protected:
    /* The sink port holds kX and the first sources source ports are linked to it. */
    void open_sources()
    {
        ASSERT_TRUE(reserve(sink(0), kX));
        for (size_t i = 0; i < GetParam().sources; i++)
            ASSERT_TRUE(reserve(src(i), kX));
        log_.clear();
    }
    nyx_port *released() { return GetParam().released < 0 ? sink(0) : src(GetParam().released); }

    /* Releases with the host refusing the next list node; counts the appends. */
    nyx_boolean release_refusing_nodes(nyx_port *port)
    {
        nyx_host_reset_call_counts();
        fail_list_append(1);
        const nyx_boolean result = release(port, kX);
        fail_list_append(0);
        appends_ = list_appends_made();
        return result;
    }

    /* The same, from inside the first source's peer's receipt of an event
     * that the sink port forwards when the case says so. */
    nyx_boolean release_in_case(nyx_port *port)
    {
        if (!GetParam().during_walk)
            return release_refusing_nodes(port);
        nyx_boolean result = NYX_FALSE;
        h().downstream(0).on_event([&](ppbase_harness::PeerPort &, nyx_event &) {
            result = release_refusing_nodes(port);
        });
        EXPECT_EQ(h().push_event(sink(0), 1, NYX_EVENT_DOWNSTREAM, kX), NYX_TRUE);
        h().downstream(0).on_event(nullptr);
        return result;
    }

    uint64_t appends_ = 0;
};

TEST_P(ReleaseWithoutNode, AnswersTrueWithoutMakingANode)
{
    ASSERT_NO_FATAL_FAILURE(open_sources());
    std::vector<nyx_port *> sources_left;
    for (size_t i = 0; i < GetParam().sources; i++) {
        if (static_cast<int>(i) != GetParam().released)
            sources_left.push_back(src(i));
    }

    EXPECT_EQ(release_in_case(released()), NYX_TRUE);
    EXPECT_EQ(appends_, 0u);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(slot_index(released(), kX), -1);
    if (GetParam().released >= 0) {
        EXPECT_EQ(links_of(sink(0), kX), sources_left) << "the sink keeps the others, in order";
    }
    if (GetParam().during_walk) {
        for (size_t i = 0; i < GetParam().sources; i++)
            EXPECT_EQ(h().downstream(i).received_count(), 1u)
                << "the walk reaches every port listed when it began";
    }
    expect_consistent(h().module());

    /* What is left goes the same way, down to the last node (the fixture
     * counts them). */
    while (!sources_left.empty()) {
        nyx_port *source = sources_left.back();
        sources_left.pop_back();
        EXPECT_EQ(release_refusing_nodes(source), NYX_TRUE);
        EXPECT_EQ(appends_, 0u);
        if (GetParam().released >= 0) {
            EXPECT_EQ(links_of(sink(0), kX), sources_left);
        }
    }
    if (GetParam().released >= 0) {
        EXPECT_EQ(release_refusing_nodes(sink(0)), NYX_TRUE);
        EXPECT_EQ(appends_, 0u);
    }
    expect_consistent(h().module());
}

INSTANTIATE_TEST_SUITE_P(
    , ReleaseWithoutNode,
    ::testing::Values(ReleaseCase{{"sink_with_two_sources"}, -1, 2, false},
                      ReleaseCase{{"source_linked_to_sink"}, 0, 2, false},
                      ReleaseCase{{"middle_of_three_sources"}, 1, 3, false},
                      ReleaseCase{{"second_of_four_sources"}, 1, 4, false},
                      ReleaseCase{{"sink_while_a_send_walks_it"}, -1, 2, true},
                      ReleaseCase{{"source_while_a_send_walks_the_sink"}, 0, 2, true},
                      ReleaseCase{{"middle_of_three_while_a_send_walks_the_sink"}, 1, 3, true}),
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
