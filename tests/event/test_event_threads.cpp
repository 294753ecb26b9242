/* One event record delivered at one port by two threads at once: neither
 * delivery has come back, so both go through; and where each thread's
 * delivery sends the record back to the port it entered while the other
 * thread still delivers there, each comeback is refused, the one whose outer
 * delivery found the port free and the one whose outer delivery found it
 * busy alike. The threads meet inside the downstream peer, so that both
 * deliveries at the module's sink port run at once. */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "event_fixture.h"
#include "support/log_text.h"

namespace {

using namespace event_test;
using ppbase_harness::PeerPort;

/* Steps reached by either thread; a wait gives up after a while, so that a
 * fault shows as a failed expectation rather than a hung test. */
class Steps {
public:
    void reach(int step)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reached_ |= 1u << step;
        }
        changed_.notify_all();
    }
    bool wait_for(int step)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return (reached_ & (1u << step)) != 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned reached_ = 0;
};

enum Step { FirstInside, SecondInside, FirstSentBack, SecondSentBack };

thread_local int t_role = -1; /* 0: the first thread, 1: the second */

struct TwoThreads {
    nyx_boolean delivered[2] = {NYX_FALSE, NYX_FALSE};
    nyx_boolean sent_back[2] = {NYX_TRUE, NYX_TRUE};
};

/* The first thread delivers the record at the free sink port; the second
 * starts once the first is inside the downstream peer, and so delivers at a
 * port that is busy. In the peer each waits until the other is inside too;
 * with send_back, each then sends the record back upstream to the sink port
 * and waits until the other has done so before returning. */
TwoThreads deliver_on_two_threads(nyx_port *sink, PeerPort &up, PeerPort &down, bool send_back)
{
    nyx_event event = ppbase_harness::ordinary_event(kA, NYX_EVENT_DOWNSTREAM, 1, 0);
    TwoThreads r;
    Steps steps;
    down.on_event([&](PeerPort &, nyx_event &arrived) {
        const int me = t_role;
        steps.reach(me == 0 ? FirstInside : SecondInside);
        EXPECT_TRUE(steps.wait_for(me == 0 ? SecondInside : FirstInside));
        if (!send_back)
            return;
        r.sent_back[me] = up.send(arrived);
        steps.reach(me == 0 ? FirstSentBack : SecondSentBack);
        EXPECT_TRUE(steps.wait_for(me == 0 ? SecondSentBack : FirstSentBack));
    });
    auto body = [&](int role) {
        t_role = role;
        r.delivered[role] = nyx_host_deliver_event(sink, &event);
    };
    std::thread first(body, 0);
    EXPECT_TRUE(steps.wait_for(FirstInside));
    std::thread second(body, 1);
    first.join();
    second.join();
    down.on_event(nullptr);
    return r;
}

class EventOnTwoThreads : public ModuleFixture {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_stream(h, 0, {0}, kA)); }
};

TEST_F(EventOnTwoThreads, AtOnePortIsDeliveredByBoth)
{
    const TwoThreads r = deliver_on_two_threads(sink0, up, down0, false);
    EXPECT_EQ(r.delivered[0], NYX_TRUE);
    EXPECT_EQ(r.delivered[1], NYX_TRUE);
    EXPECT_EQ(down0.received_count(), 2u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(EventOnTwoThreads, ComingBackWhileTheOtherDeliversThereIsRefusedOnEach)
{
    const TwoThreads r = deliver_on_two_threads(sink0, up, down0, true);
    EXPECT_EQ(r.sent_back[0], NYX_FALSE);
    EXPECT_EQ(r.sent_back[1], NYX_FALSE);
    EXPECT_EQ(r.delivered[0], NYX_TRUE);
    EXPECT_EQ(r.delivered[1], NYX_TRUE);
    EXPECT_EQ(down0.received_count(), 2u);
    const std::string refused = log_text(log_lines::kSinkEventComesBack, 1, 0, "M_sink_0");
    EXPECT_EQ(log.lines(), (lines{refused, refused}));
}

} // namespace
