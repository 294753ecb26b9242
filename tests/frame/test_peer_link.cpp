/* The peer links a port keeps through its ext_link_func / ext_unlink_func
 * slots: one peer at a time, counted links, refusals with their lines, and
 * refusals of NULL arguments before the port's lock is taken. */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base_port.h"
#include "frame_records.h"
#include "nyx_host_actions.h"
#include "ppbase_harness/log_capture.h"
#include "support/log_text.h"

namespace {

using frame_test::OwnedPort;
using ppbase_harness::LogCapture;
using lines = std::vector<std::string>;

enum class Op { Link, Unlink };
enum class Who { None, P, Q };

/* The host's first argument, which the library must not read. */
int host_words[2];

// One call on X. The defaults let a row give just the operation and the peer; linked is compared
// for a link and ignored for an unlink.
struct Step {
    Op op;
    Who peer;
    void *host_arg = &host_words[0];
    nyx_boolean linked = NYX_TRUE; /* expected answer of a link */
};

// Steps run in order on one fresh port X, with the state and the log lines expected after the last
// of them.
struct Script : frame_test::NamedCase {
    std::vector<Step> steps;
    Who final_peer;
    int32_t final_refcount;
    lines expected_lines;
};

class PeerLink : public ::testing::TestWithParam<Script> {
protected:
    // Who::None gives nullptr, so the same mapping serves for the argument of a step and for the
    // peer expected at the end.
    nyx_port *port_of(Who who) const
    {
        return who == Who::P ? p_.get() : who == Who::Q ? q_.get() : nullptr;
    }
    // An unlink has no answer to compare, so a refused one shows only in the log lines and in the
    // final peer and count.
    void run(const Step &step)
    {
        nyx_port *peer = port_of(step.peer);
        if (step.op == Op::Link)
            EXPECT_EQ(x_->ext_link_func(step.host_arg, x_.get(), peer), step.linked);
        else
            x_->ext_unlink_func(step.host_arg, x_.get(), peer);
    }

    // GoogleTest builds a new fixture for each script, so no link count carries over from one row
    // to the next.
    OwnedPort x_{"X", NYX_PORT_SRC};
    OwnedPort p_{"P", NYX_PORT_SINK};
    OwnedPort q_{"Q", NYX_PORT_SINK};
};

TEST_P(PeerLink, KeepsOnePeerWithALinkCount)
{
    const Script &script = GetParam();
    ASSERT_NE(x_.get(), nullptr);
    // Opened after the ports are made, so that only lines from the steps are compared.
    LogCapture log;
    for (size_t i = 0; i < script.steps.size(); i++) {
        SCOPED_TRACE("step " + std::to_string(i));
        run(script.steps[i]);
    }
    // The peer and the count are checked together: a count of 0 goes with no peer, and a refused
    // step must leave both as they were.
    EXPECT_EQ(x_->peer, port_of(script.final_peer));
    EXPECT_EQ(x_->refcount, script.final_refcount);
    EXPECT_EQ(log.lines(), script.expected_lines);
    /* Only the port's own record changes, never the peer's. */
    EXPECT_EQ(p_->peer, nullptr);
    EXPECT_EQ(p_->refcount, 0);
}

// This line carries no port names, unlike the two unlink refusals below.
const std::string kDifferentPeer = log_text(log_lines::kExtLinkOtherPeer);

// In the first row the count goes 1, 2, 1 and P stays; one more unlink brings it to 0 and clears
// the peer, after which a link to Q is accepted. While P is held, linking or unlinking Q changes
// nothing and logs one line, where the unlink names the held peer first and the one asked for
// second.
INSTANTIATE_TEST_SUITE_P(
    , PeerLink,
    ::testing::Values(
        Script{{"second_link_counts"},
               {{Op::Link, Who::P}, {Op::Link, Who::P}, {Op::Unlink, Who::P}},
               Who::P,
               1,
               {}},
        Script{{"last_unlink_clears_the_peer"},
               {{Op::Link, Who::P}, {Op::Link, Who::P}, {Op::Unlink, Who::P}, {Op::Unlink, Who::P}},
               Who::None,
               0,
               {}},
        Script{{"host_argument_is_not_read"},
               {{Op::Link, Who::P, &host_words[0]}, {Op::Link, Who::P, &host_words[1]}},
               Who::P,
               2,
               {}},
        Script{{"another_peer_is_refused"},
               {{Op::Link, Who::P}, {Op::Link, Who::Q, &host_words[0], NYX_FALSE}},
               Who::P,
               1,
               {kDifferentPeer}},
        Script{{"another_peer_after_the_last_unlink"},
               {{Op::Link, Who::P}, {Op::Unlink, Who::P}, {Op::Link, Who::Q}},
               Who::Q,
               1,
               {}},
        Script{{"unlink_without_peer"},
               {{Op::Unlink, Who::P}},
               Who::None,
               0,
               {log_text(log_lines::kExtUnlinkNoPeer, "X")}},
        Script{{"unlink_of_another_peer"},
               {{Op::Link, Who::P}, {Op::Unlink, Who::Q}},
               Who::P,
               1,
               {log_text(log_lines::kExtUnlinkOtherPeer, "P", "Q")}}),
    frame_test::CaseName());

// The row with both present is left out, since it would be an accepted link.
struct NullCase : frame_test::NamedCase {
    bool with_port;
    bool with_peer;
};

class PeerLinkNull : public ::testing::TestWithParam<NullCase> {
protected:
    OwnedPort x_{"X", NYX_PORT_SRC};
    OwnedPort p_{"P", NYX_PORT_SINK};
};

TEST_P(PeerLinkNull, RefusesAndLogsBothPointers)
{
    const NullCase &c = GetParam();
    ASSERT_NE(x_.get(), nullptr);
    nyx_port *port = c.with_port ? x_.get() : nullptr;
    nyx_port *peer = c.with_peer ? p_.get() : nullptr;
    LogCapture log;

    // The slots are read from X even when the port argument is null, so it is the library function
    // that meets the null and not the test.
    EXPECT_EQ(x_->ext_link_func(&host_words[0], port, peer), NYX_FALSE);
    x_->ext_unlink_func(&host_words[0], port, peer);

    // Converted to plain object pointers so that the expected text is formatted as addresses, with
    // null in the place of whichever is missing.
    const void *port_address = port;
    const void *peer_address = peer;
    EXPECT_EQ(log.lines(),
              (lines{log_text(log_lines::kExtLinkRefused, port_address, peer_address),
                     log_text(log_lines::kExtUnlinkRefused, port_address, peer_address)}));
    // X must stay unlinked even in the rows where it was passed as the port.
    EXPECT_EQ(x_->peer, nullptr);
    EXPECT_EQ(x_->refcount, 0);
}

INSTANTIATE_TEST_SUITE_P(, PeerLinkNull,
                         ::testing::Values(NullCase{{"no_port"}, false, true},
                                           NullCase{{"no_peer"}, true, false},
                                           NullCase{{"neither"}, false, false}),
                         frame_test::CaseName());

/* With the port's lock held here, a call that took it would wait for ever;
 * on timeout the lock is let go so that the failure ends instead of hanging. */
void expect_returns_without_the_lock(nyx_port *port, std::function<void()> call)
{
    pthread_mutex_lock(&port->lock);
    // The async policy forces a second thread. A deferred call would not start until get, on this
    // thread, and wait_for would never report it ready.
    std::future<void> done = std::async(std::launch::async, std::move(call));
    // Ten seconds is only the limit for a blocked call; one that returns at once ends the wait at
    // once.
    const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Must come before get, which would otherwise wait for a call that is itself waiting for this
    // lock.
    pthread_mutex_unlock(&port->lock);
    // Waits for the call to end, so what it captured by reference is still alive and its results
    // can be read afterwards; an exception thrown in it comes out here.
    done.get();
    EXPECT_TRUE(returned) << "the call waited for the port's lock";
}

/* A port recorded as its own peer would send its outgoing events to itself. */
TEST(PeerLinkItself, IsRefusedAndLeavesThePortUnlinked)
{
    OwnedPort x("X", NYX_PORT_SRC);
    ASSERT_NE(x.get(), nullptr);
    LogCapture log;
    EXPECT_EQ(x->ext_link_func(&host_words[0], x.get(), x.get()), NYX_FALSE);
    EXPECT_EQ(log.lines(), lines{log_text(log_lines::kExtLinkOwnPeer, "X")});
    EXPECT_EQ(x->peer, nullptr);
    EXPECT_EQ(x->refcount, 0);
    // The join that follows is judged by its answer and the port's state, not by its lines.
    log.clear();
    // The same refusal has to hold when the request comes through the host's join instead of the
    // slot.
    EXPECT_EQ(nyx_host_join_ports(x.get(), x.get()), NYX_FALSE);
    EXPECT_EQ(x->peer, nullptr);
    EXPECT_EQ(x->refcount, 0);
}

TEST(PeerLinkNullPeer, ReturnsBeforeTakingThePortsLock)
{
    OwnedPort x("X", NYX_PORT_SRC);
    ASSERT_NE(x.get(), nullptr);
    LogCapture log;
    // Starts as NYX_TRUE so that the check below passes only if the call really answered
    // NYX_FALSE.
    nyx_boolean linked = NYX_TRUE;
    expect_returns_without_the_lock(x.get(),
                                    [&] { linked = x->ext_link_func(nullptr, x.get(), nullptr); });
    expect_returns_without_the_lock(x.get(),
                                    [&] { x->ext_unlink_func(nullptr, x.get(), nullptr); });
    EXPECT_EQ(linked, NYX_FALSE);
    // One line from each refused call, both logged on the helper's second thread, so the capture
    // has to take in lines from other threads as well.
    EXPECT_EQ(log.lines().size(), 2u);
}

} // namespace
