/* The host's traverse choices a forwarding test runs under: whether
 * nyx_list_traverse stops at the first callback that answers 0 or goes on
 * through the list, which 0 answers then make its own answer 0, and what it
 * answers for an empty list. They are set before the module is made, since
 * the library may learn them there, and put back to the stand-in's defaults
 * when the test ends. What the host's traverse does over a list of given
 * answers comes from the host itself, so a test's expectation never
 * restates a rule. */
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "event_fixture.h"
#include "nyx_host_actions.h"

namespace event_test {

struct TraverseChoice {
    const char *name;
    bool stops_at_zero;
    int32_t empty_result;
    nyx_host_traverse_rule rule;

    /* A forward over no link answers what the host's traverse does. */
    int32_t forward_of_no_link() const { return empty_result != 0 ? 0 : -1; }
};

inline std::ostream &operator<<(std::ostream &os, const TraverseChoice &c) { return os << c.name; }

/* A host that goes on under each rule, and one that stops under the two
 * that tell stopping hosts apart (any 0, the first answer). The empty
 * answer, which no rule touches, alternates. */
inline const TraverseChoice kTraverseChoices[] = {
    {"stops_empty_true", true, NYX_TRUE, NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO},
    {"stops_empty_false", true, NYX_FALSE, NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO},
    {"stops_first_decides_empty_true", true, NYX_TRUE, NYX_HOST_TRAVERSE_FAILS_ON_FIRST_ZERO},
    {"goes_on_empty_true", false, NYX_TRUE, NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO},
    {"goes_on_empty_false", false, NYX_FALSE, NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO},
    {"goes_on_last_decides_empty_false", false, NYX_FALSE, NYX_HOST_TRAVERSE_FAILS_ON_LAST_ZERO},
    {"goes_on_first_decides_empty_true", false, NYX_TRUE, NYX_HOST_TRAVERSE_FAILS_ON_FIRST_ZERO},
    {"goes_on_fails_when_all_zero_empty_false", false, NYX_FALSE,
     NYX_HOST_TRAVERSE_FAILS_WHEN_ALL_ZERO},
};

/* Holds the host to one choice for as long as it lives. */
class HostTraverseChoices {
public:
    explicit HostTraverseChoices(const TraverseChoice &choice) : choice_(choice)
    {
        nyx_host_set_traverse_choices(choice.empty_result,
                                      choice.stops_at_zero ? NYX_TRUE : NYX_FALSE);
        nyx_host_set_traverse_rule(choice.rule);
    }
    ~HostTraverseChoices()
    {
        nyx_host_set_traverse_choices(NYX_TRUE, NYX_TRUE);
        nyx_host_set_traverse_rule(NYX_HOST_TRAVERSE_FAILS_ON_ANY_ZERO);
    }
    HostTraverseChoices(const HostTraverseChoices &) = delete;
    HostTraverseChoices &operator=(const HostTraverseChoices &) = delete;

    const TraverseChoice &host() const { return choice_; }

private:
    TraverseChoice choice_;
};

/* What the host's own traverse does over elements whose callbacks answer
 * answers, in list order: whether it succeeds, and how many it calls. */
struct HostTraverse {
    bool succeeded;
    size_t called;
};

inline HostTraverse host_traverse_of(const std::vector<nyx_boolean> &answers)
{
    nyx_list *list = nullptr;
    for (const nyx_boolean &answer : answers) {
        list = nyx_list_append(list, const_cast<nyx_boolean *>(&answer), nullptr, nullptr);
        EXPECT_NE(list, nullptr);
    }
    size_t called = 0;
    const int32_t answer = nyx_list_traverse(
        list,
        [](void *answer_of_element, void *calls) -> int32_t {
            ++*static_cast<size_t *>(calls);
            return *static_cast<const nyx_boolean *>(answer_of_element);
        },
        &called);
    nyx_list_free_list(list);
    return {answer != 0, called};
}

/* ModuleFixture made under one of the host's choices, for a test with rows
 * of its own (Param = std::tuple<Row, TraverseChoice>) or without
 * (Param = TraverseChoice). The choices come first among the bases, so the
 * module is made under them. */
template <typename Param>
class ModuleUnderChoices : public ::testing::WithParamInterface<Param>,
                           public HostTraverseChoices,
                           public ModuleFixture {
protected:
    ModuleUnderChoices() : HostTraverseChoices(choice_of(this->GetParam())) {}

private:
    static const TraverseChoice &choice_of(const TraverseChoice &param) { return param; }
    template <typename Row>
    static const TraverseChoice &choice_of(const std::tuple<Row, TraverseChoice> &param)
    {
        return std::get<1>(param);
    }
};

/* A test that makes its modules itself, under one of the host's choices
 * (Param = std::tuple<Row, TraverseChoice>). */
template <typename Row>
class UnderChoices : public ::testing::TestWithParam<std::tuple<Row, TraverseChoice>> {
protected:
    const Row &row() const { return std::get<0>(this->GetParam()); }
    const TraverseChoice &host() const { return choices_.host(); }

private:
    HostTraverseChoices choices_{std::get<1>(this->GetParam())};
};

/* Every row under every choice. */
template <typename Row, size_t N> auto rows_under_choices(const Row (&rows)[N])
{
    return ::testing::Combine(::testing::ValuesIn(rows), ::testing::ValuesIn(kTraverseChoices));
}

/* Names a row-under-a-choice case "row_choice", a choice alone by its name. */
struct ChoiceCaseName {
    template <typename Row>
    std::string
    operator()(const ::testing::TestParamInfo<std::tuple<Row, TraverseChoice>> &info) const
    {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    }
    std::string operator()(const ::testing::TestParamInfo<TraverseChoice> &info) const
    {
        return info.param.name;
    }
};

} // namespace event_test
