// Whether the locale is UTF-8, over the environments a terminal program meets: the C library's
// answer where the locale is installed, the variables' names where it is not.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "support/case_name.hpp"
#include "system/locale.hpp"

namespace {

using support::PrintTo;

struct NameCase {
    const char* Label;
    const char* Name;
    bool Utf8;
};

// The rows pin down where the charset is looked for: after the dot and before any '@', or the
// whole name when there is no dot. So "de_DE.UTF-8@euro" passes on "UTF-8", while "en_US@UTF-8"
// has no charset and fails. Case and the hyphen do not matter, but the match must be whole:
// "UTF-8x" fails.
const NameCase NAME_CASES[] = {
    {"upper case", "en_US.UTF-8", true},
    {"glibc spelling", "en_US.utf8", true},
    {"mixed case", "de_DE.Utf-8", true},
    {"with a modifier", "de_DE.UTF-8@euro", true},
    {"bare charset", "UTF-8", true},
    {"bare lower case", "utf8", true},
    {"C", "C", false},
    {"POSIX", "POSIX", false},
    {"empty", "", false},
    {"no charset", "en_US", false},
    {"Latin-1", "en_US.ISO-8859-1", false},
    {"UTF-16", "en_US.UTF-16", false},
    {"charset in the modifier", "en_US@UTF-8", false},
    {"charset with a tail", "en_US.UTF-8x", false},
};

class LocaleNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(LocaleNameTest, NamesUtf8OrNot) {
    EXPECT_EQ(sys::LocaleNameIsUtf8(GetParam().Name), GetParam().Utf8);
}

INSTANTIATE_TEST_SUITE_P(Table, LocaleNameTest, testing::ValuesIn(NAME_CASES),
                         support::LabelName());

TEST(LocaleName, NothingIsNotUtf8) {
    EXPECT_FALSE(sys::LocaleNameIsUtf8(nullptr));
    EXPECT_FALSE(sys::CharsetIsUtf8(nullptr));
    EXPECT_TRUE(sys::CharsetIsUtf8("UTF-8"));
    // The name glibc gives the charset of its C locale, which is plain ASCII.
    EXPECT_FALSE(sys::CharsetIsUtf8("ANSI_X3.4-1968"));
}

// nullptr: the variable is unset. xx_XX is a language no system has, so its locale never loads;
// C.UTF-8 is built into the C library.
struct EnvironmentCase {
    const char* Label;
    const char* LcAll;
    const char* LcCtype;
    const char* Lang;
    bool Utf8;
};

// The first variable that is set and not empty decides, in the order LC_ALL, LC_CTYPE, LANG, even
// if its locale is not installed. With LC_CTYPE "xx_XX.ISO-8859-1" and LANG "C.UTF-8" the answer
// is false: a locale that fails to load is judged by its name, not passed over for LANG.
const EnvironmentCase ENVIRONMENT_CASES[] = {
    {"nothing set", nullptr, nullptr, nullptr, false},
    {"installed UTF-8", nullptr, nullptr, "C.UTF-8", true},
    {"installed C", nullptr, nullptr, "C", false},
    {"missing UTF-8 locale", nullptr, nullptr, "xx_XX.UTF-8", true},
    {"missing utf8 locale", nullptr, nullptr, "xx_XX.utf8", true},
    {"missing Latin-1 locale", nullptr, nullptr, "xx_XX.ISO-8859-1", false},
    {"macOS LC_CTYPE", nullptr, "UTF-8", "C", true},
    {"LC_CTYPE before LANG", nullptr, "xx_XX.UTF-8", "xx_XX.ISO-8859-1", true},
    {"LC_ALL before the rest", "xx_XX.ISO-8859-1", "xx_XX.UTF-8", "xx_XX.UTF-8", false},
    {"empty LC_ALL is skipped", "", nullptr, "xx_XX.UTF-8", true},
    {"LC_ALL C wins over a missing locale", "C", "xx_XX.UTF-8", "xx_XX.UTF-8", false},
    {"LC_ALL C wins over an installed one", "C", nullptr, "C.UTF-8", false},
    {"LC_ALL UTF-8 over LANG C", "C.UTF-8", nullptr, "C", true},
    {"missing LC_CTYPE over installed LANG", nullptr, "xx_XX.ISO-8859-1", "C.UTF-8", false},
};

class LocaleEnvironmentTest : public testing::TestWithParam<EnvironmentCase> {
  protected:
    // The locale belongs to the whole process, so one a case leaves loaded would carry over into
    // later tests.
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

// Keeps unset (nullptr) apart from set but empty (""), which the table has as separate cases.
void Set(const char* variable, const char* value) {
    if (value == nullptr) {
        ::unsetenv(variable);
    } else {
        ::setenv(variable, value, 1);
    }
}

TEST_P(LocaleEnvironmentTest, TellsUtf8FromTheEnvironment) {
    const EnvironmentCase& c = GetParam();
    // All three are written every time, so neither the caller's environment nor the previous case
    // shows through.
    Set("LC_ALL", c.LcAll);
    Set("LC_CTYPE", c.LcCtype);
    Set("LANG", c.Lang);
    EXPECT_EQ(sys::LocaleIsUtf8(), c.Utf8);
}

INSTANTIATE_TEST_SUITE_P(Table, LocaleEnvironmentTest, testing::ValuesIn(ENVIRONMENT_CASES),
                         support::LabelName());

}  // namespace
