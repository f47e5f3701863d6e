// Names table-driven cases after their `name` field.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace KestoSimTest {

struct CaseName {
    template <class TCase> std::string operator()(const ::testing::TestParamInfo<TCase>& test) const {
        return test.param.name;
    }
};

} // namespace KestoSimTest
