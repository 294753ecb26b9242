/* The host stand-in's list behaviour that other tests rely on: append order
 * and head, first-match find and remove, traverse's visits and answers under
 * each of the host's choices and rules, the relocation of the nodes a change
 * writes, an armed append's failure, and that every node made is given
 * back. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "nyx_host_actions.h"
#include "ppbase_harness/host_lists.h"

namespace {

using items = std::vector<int>;

// Only the addresses of these elements matter; their values are neither set nor read. An index
// passed to item() has to stay in 0 to 7, so a case with a larger number needs a larger array.
int g_values[8]; // list data are pointers into this array

void *item(int i) { return &g_values[i]; }

// Undoes item() by pointer subtraction, so it holds for pointers into g_values alone: item(3) lies
// three elements in and gives 3.
int index_of(void *data) { return static_cast<int>(static_cast<int *>(data) - g_values); }

items contents(nyx_list *list)
{
    items out;
    for (void *data : ppbase_harness::host_list_elements(list)) {
        out.push_back(index_of(data));
    }
    return out;
}

nyx_list *node_at(nyx_list *list, int position)
{
    for (; list != nullptr && position > 0; --position) {
        list = ppbase_harness::host_list_next(list);
    }
    return list;
}

// The head returned by each append is carried on because the first append, made on null, creates
// it. No values give null and no node. The caller has to free the result.
nyx_list *make_list(const items &values)
{
    nyx_list *list = nullptr;
    for (int value : values) {
        list = nyx_list_append(list, item(value), nullptr, nullptr);
    }
    return list;
}

std::vector<nyx_list *> nodes_of(nyx_list *list)
{
    std::vector<nyx_list *> nodes;
    for (; list != nullptr; list = ppbase_harness::host_list_next(list)) {
        nodes.push_back(list);
    }
    return nodes;
}

// Every test must give back each node it made, and leaves the host's
// choices at their defaults.
class HostLists : public ::testing::Test {
protected:
    void TearDown() override
    {
        nyx_host_set_list_relocation(NYX_TRUE);
        nyx_host_set_traverse_choices(NYX_TRUE, NYX_TRUE);
        nyx_host_set_traverse_rule(NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO);
        EXPECT_EQ(nyx_host_live_list_nodes(), baseline_) << "list nodes were not released";
    }

    int64_t live_since_start() const { return nyx_host_live_list_nodes() - baseline_; }

    // Taken when the fixture object is built, before the body runs. gtest builds a new one for
    // each test, so nodes left over by an earlier test are not charged to this one.
    int64_t baseline_ = nyx_host_live_list_nodes();
};

TEST_F(HostLists, AppendAddsAtTheEndAndKeepsTheHeadUnlessItRelocates)
{
    const items cases[] = {{}, {1}, {1, 2, 3}};
    for (const nyx_boolean relocate : {NYX_FALSE, NYX_TRUE}) {
        nyx_host_set_list_relocation(relocate);
        for (const items &before : cases) {
            SCOPED_TRACE(::testing::PrintToString(before) + (relocate ? " relocating" : ""));
            nyx_list *list = make_list(before);
            nyx_list *head = nyx_list_append(list, item(4), nullptr, nullptr);
            items expected = before;
            expected.push_back(4);
            EXPECT_EQ(contents(head), expected);
            if (list != nullptr) {
                EXPECT_EQ(head == list, relocate == NYX_FALSE);
            }
            EXPECT_EQ(live_since_start(), static_cast<int64_t>(expected.size()));
            nyx_list_free_list(head);
        }
    }
}

TEST_F(HostLists, RemoveUnlinksAndFreesTheFirstMatchOnly)
{
    struct remove_case {
        items before;
        int removed;
        items after;
    };
    const remove_case cases[] = {
        {{1, 2, 3}, 1, {2, 3}},
        {{1, 2, 3}, 2, {1, 3}},
        {{1, 2, 3}, 3, {1, 2}},
        {{1, 2, 1}, 1, {2, 1}},
        {{1}, 1, {}},
        {{1, 2}, 5, {1, 2}},
        {{}, 1, {}},
    };
    for (const nyx_boolean relocate : {NYX_FALSE, NYX_TRUE}) {
        nyx_host_set_list_relocation(relocate);
        for (const remove_case &c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.before) + " remove " +
                         std::to_string(c.removed) + (relocate ? " relocating" : ""));
            nyx_list *list = nyx_list_remove(make_list(c.before), item(c.removed));
            EXPECT_EQ(contents(list), c.after);
            EXPECT_EQ(live_since_start(), static_cast<int64_t>(c.after.size()));
            nyx_list_free_list(list);
        }
    }
}

/* Which nodes of {1, 2, 3, 4} a change moves: the head and the node whose
 * next it sets; every other node stays where it was. Moved nodes are new
 * allocations (taken before the old ones are freed, so no address repeats)
 * and the live count is unchanged. */
TEST_F(HostLists, RelocationMovesExactlyTheNodesAChangeWrites)
{
    struct change_case {
        const char *change;
        int value;               // appended, or removed (-1 for an append)
        items after;             // contents afterwards
        std::vector<bool> moved; // by position afterwards; the appended node is new anyway
    };
    const change_case cases[] = {
        {"append", -1, {1, 2, 3, 4, 5}, {true, false, false, true, true}},
        {"remove the head", 1, {2, 3, 4}, {true, false, false}},
        {"remove the second", 2, {1, 3, 4}, {true, false, false}},
        {"remove the third", 3, {1, 2, 4}, {true, true, false}},
        {"remove the last", 4, {1, 2, 3}, {true, false, true}},
        {"remove nothing", 7, {1, 2, 3, 4}, {false, false, false, false}},
    };
    nyx_host_set_list_relocation(NYX_TRUE);
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.change);
        nyx_list *list = make_list({1, 2, 3, 4});
        std::vector<nyx_list *> before = nodes_of(list);
        list = c.value < 0 ? nyx_list_append(list, item(5), nullptr, nullptr)
                           : nyx_list_remove(list, item(c.value));
        ASSERT_EQ(contents(list), c.after);
        const std::vector<nyx_list *> after = nodes_of(list);
        for (size_t i = 0; i < after.size(); i++) {
            const bool was_there =
                std::find(before.begin(), before.end(), after[i]) != before.end();
            EXPECT_EQ(!was_there, c.moved[i]) << "position " << i;
            EXPECT_EQ(after[i]->next_count, i + 1 < after.size() ? 1u : 0u) << "position " << i;
        }
        EXPECT_EQ(live_since_start(), static_cast<int64_t>(c.after.size()));
        nyx_list_free_list(list);
    }
}

// Switched off, no change moves a node; switched on again, they move.
TEST_F(HostLists, RelocationSwitchesOffAndOn)
{
    nyx_list *list = make_list({1, 2});
    nyx_list *const head = list;
    nyx_host_set_list_relocation(NYX_FALSE);
    list = nyx_list_append(list, item(3), nullptr, nullptr);
    list = nyx_list_remove(list, item(2));
    EXPECT_EQ(list, head);
    EXPECT_EQ(contents(list), (items{1, 3}));
    nyx_host_set_list_relocation(NYX_TRUE);
    list = nyx_list_append(list, item(4), nullptr, nullptr);
    EXPECT_NE(list, head);
    EXPECT_EQ(contents(list), (items{1, 3, 4}));
    nyx_list_free_list(list);
}

// A recycled node must not keep the link it had in its earlier list (nodes
// are recycled only while lists stay in place).
TEST_F(HostLists, RecycledNodeJoinsAsTheLastNode)
{
    nyx_host_set_list_relocation(NYX_FALSE);
    nyx_list *list = nyx_list_remove(make_list({1, 2, 3}), item(2));
    list = nyx_list_append(list, item(4), nullptr, nullptr);
    EXPECT_EQ(contents(list), (items{1, 3, 4}));
    nyx_list_free_list(list);
}

// Answers 1 on a match, unlike a comparison function's 0. wanted points to a plain index, not to
// an element of g_values.
int32_t matches_index(void *data, void *wanted)
{
    return index_of(data) == *static_cast<int *>(wanted) ? 1 : 0;
}

TEST_F(HostLists, FindCustomReturnsTheFirstMatchingNode)
{
    struct find_case {
        items list;
        int wanted;
        int position; // -1: not found
    };
    const find_case cases[] = {
        {{1, 2, 3}, 1, 0}, {{1, 2, 3}, 3, 2}, {{2, 1, 1}, 1, 1}, {{1, 2, 3}, 7, -1}, {{}, 1, -1},
    };
    for (const find_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.list) + " find " + std::to_string(c.wanted));
        nyx_list *list = make_list(c.list);
        int wanted = c.wanted;
        // Nodes are compared by address because duplicates hold the same data: for 1 in {2, 1, 1}
        // the node at position 1 is right and the one at position 2 is not.
        nyx_list *expected = c.position < 0 ? nullptr : node_at(list, c.position);
        EXPECT_EQ(nyx_list_find_custom(list, &wanted, matches_index), expected);
        nyx_list_free_list(list);
    }
}

struct visit_log {
    int refuse_at; // the element whose visit answers 0; -1: none
    items visited;
};

int32_t visit(void *data, void *user_data)
{
    auto *log = static_cast<visit_log *>(user_data);
    // Logged before the answer is chosen, so the refusing element is in the log as well: refusing
    // 2 in {1, 2, 3} gives {1, 2}.
    log->visited.push_back(index_of(data));
    return index_of(data) == log->refuse_at ? 0 : 1;
}

/* Both ways a host may go at a refusal, and any empty-list answer it may
 * choose: a host that stops visits up to the first refusal; one that goes on
 * visits every element and still answers FALSE. */
TEST_F(HostLists, TraverseVisitsInOrderUnderEachOfTheHostsChoices)
{
    struct traverse_case {
        items list;
        int refuse_at;
        int32_t answer; // -1: the chosen empty result
        items visited_stopping;
        items visited_going_on;
    };
    const traverse_case cases[] = {
        {{}, -1, -1, {}, {}},
        {{1, 2, 3}, -1, NYX_TRUE, {1, 2, 3}, {1, 2, 3}},
        {{1, 2, 3}, 1, NYX_FALSE, {1}, {1, 2, 3}},
        {{1, 2, 3}, 2, NYX_FALSE, {1, 2}, {1, 2, 3}},
        {{1, 2, 3}, 3, NYX_FALSE, {1, 2, 3}, {1, 2, 3}},
    };
    for (const int32_t empty_result : {NYX_TRUE, NYX_FALSE, 7}) {
        for (const nyx_boolean stops : {NYX_TRUE, NYX_FALSE}) {
            nyx_host_set_traverse_choices(empty_result, stops);
            for (const traverse_case &c : cases) {
                SCOPED_TRACE(::testing::PrintToString(c.list) + " refuse " +
                             std::to_string(c.refuse_at) + " empty " +
                             std::to_string(empty_result) + (stops ? " stopping" : " going on"));
                nyx_list *list = make_list(c.list);
                visit_log log{c.refuse_at, {}};
                EXPECT_EQ(nyx_list_traverse(list, visit, &log),
                          c.answer < 0 ? empty_result : c.answer);
                EXPECT_EQ(log.visited, stops ? c.visited_stopping : c.visited_going_on);
                nyx_list_free_list(list);
            }
        }
    }
}

int32_t answer_in_data(void *data, void *) { return *static_cast<const int32_t *>(data); }

/* Which 0 answers fail a traverse under each rule, for a host that goes on
 * and for one that stops (it ends at its first 0, so only the answers up to
 * it count); an empty list answers the empty result under every rule. */
TEST_F(HostLists, TraverseAnswersByTheChosenRule)
{
    const nyx_host_traverse_rule rules[] = {
        NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO, NYX_HOST_TRAVERSE_FAILS_ON_LAST_ZERO,
        NYX_HOST_TRAVERSE_FAILS_ON_FIRST_ZERO, NYX_HOST_TRAVERSE_FAILS_WHEN_ALL_ZERO};
    constexpr int32_t T = NYX_TRUE;
    constexpr int32_t F = NYX_FALSE;
    struct rule_case {
        std::vector<int32_t> answers;
        int32_t going_on[4]; // by rule, in the order of rules
        int32_t stopping[4];
    };
    const rule_case cases[] = {
        {{1, 1}, {T, T, T, T}, {T, T, T, T}},    {{1, 0}, {F, F, T, T}, {F, F, T, T}},
        {{0, 1}, {F, T, F, T}, {F, F, F, F}},    {{7, 0, 1}, {F, T, T, T}, {F, F, T, T}},
        {{0, 1, 0}, {F, F, F, T}, {F, F, F, F}}, {{0, 0}, {F, F, F, F}, {F, F, F, F}},
    };
    for (size_t r = 0; r < 4; ++r) {
        nyx_host_set_traverse_rule(rules[r]);
        for (const nyx_boolean stops : {NYX_TRUE, NYX_FALSE}) {
            nyx_host_set_traverse_choices(7, stops);
            SCOPED_TRACE("rule " + std::to_string(r) + (stops ? " stopping" : " going on"));
            EXPECT_EQ(nyx_list_traverse(nullptr, answer_in_data, nullptr), 7);
            for (const rule_case &c : cases) {
                SCOPED_TRACE(::testing::PrintToString(c.answers));
                nyx_list *list = nullptr;
                for (const int32_t &answer : c.answers) {
                    list = nyx_list_append(list, const_cast<int32_t *>(&answer), nullptr, nullptr);
                }
                EXPECT_EQ(nyx_list_traverse(list, answer_in_data, nullptr),
                          stops ? c.stopping[r] : c.going_on[r]);
                nyx_list_free_list(list);
            }
        }
    }
}

// An armed append fails exactly once, at the k-th call, and leaves the list
// as it was; the calls before and after it make their nodes.
TEST_F(HostLists, ArmedAppendMakesNoNodeAndLeavesTheListUnchanged)
{
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("k " + std::to_string(k));
        nyx_list *list = make_list({1});
        nyx_host_fail_list_append(k);
        items expected = {1};
        for (int call = 1; call <= 4; ++call) {
            nyx_list *head = nyx_list_append(list, item(call + 1), nullptr, nullptr);
            if (call == k) {
                EXPECT_EQ(head, nullptr);
                EXPECT_EQ(contents(list), expected);
                EXPECT_EQ(live_since_start(), static_cast<int64_t>(expected.size()));
                continue;
            }
            ASSERT_NE(head, nullptr);
            list = head;
            expected.push_back(call + 1);
        }
        EXPECT_EQ(contents(list), expected);
        nyx_list_free_list(list);
    }
    nyx_host_fail_list_append(1);
    EXPECT_EQ(nyx_list_append(nullptr, item(1), nullptr, nullptr), nullptr);
    EXPECT_EQ(live_since_start(), 0);
    nyx_host_fail_list_append(1);
    nyx_host_fail_list_append(0);
    nyx_list *list = nyx_list_append(nullptr, item(1), nullptr, nullptr);
    EXPECT_EQ(contents(list), (items{1})) << "0 must switch the injection off";
    nyx_list_free_list(list);
}

TEST_F(HostLists, FreeListReleasesEveryNodeAndAcceptsTheEmptyList)
{
    nyx_list *list = make_list({1, 2, 3});
    EXPECT_EQ(live_since_start(), 3);
    nyx_list_free_list(list);
    EXPECT_EQ(live_since_start(), 0);
    nyx_list_free_list(nullptr);
    EXPECT_EQ(live_since_start(), 0);
}

} // namespace
