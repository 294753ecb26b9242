/* Table rows of parameterised tests: each row carries a name, which names
 * its test case and is all that GoogleTest prints of the row, so that test
 * names stay the same from build to build. */
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

struct NamedCase {
    const char *name;
};

inline std::ostream &operator<<(std::ostream &os, const NamedCase &row) { return os << row.name; }

/* Names parameterised cases after their row's name. */
struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &info) const
    {
        return info.param.name;
    }
};
