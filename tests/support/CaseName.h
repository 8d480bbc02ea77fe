// Names the cases of a parameterised test after the "what" field of each row.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

struct CaseNamer {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& parameter) const {
        return parameter.param.what;
    }
};
constexpr CaseNamer CaseName{};

}  // namespace testing_support
