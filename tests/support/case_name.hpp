// Readable names for the cases of a parameterised test: a case's label with everything that is
// not a letter or a digit turned into '_'; and its label, not its bytes, in a failure's message.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace support {

inline std::string CaseName(const char* label) {
    std::string name;
    for (const char ch : std::string(label))
        name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    return name;
}

// For INSTANTIATE_TEST_SUITE_P over cases with a Label.
struct LabelName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return CaseName(info.param.Label);
    }
};

// For the cases with a Label, by `using support::PrintTo;` in the test's namespace.
template <class Case>
requires requires(const Case& c) {
    c.Label;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Label;
}

}  // namespace support
