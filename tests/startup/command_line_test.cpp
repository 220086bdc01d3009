// The file name taken from the command line.
#include <gtest/gtest.h>

#include <string>

#include "startup/startup.hpp"

namespace {

struct ArgumentCase {
    const char* Label;
    std::string Program;
    std::string Arguments;
    std::string Copied;  // what CopyArgumentText copies with the limit of 63
};

std::string CommandLine(const ArgumentCase& c) {
    std::string line = c.Program;
    line.push_back('\0');
    line += c.Arguments;
    line.push_back('\0');
    return line;
}

const std::string LONG_PATH = "/" + std::string(98, 'p') + "/t";  // 101 characters

const ArgumentCase ARGUMENT_CASES[] = {
    {"no argument", "tarvole", "", ""},
    {"blanks only", "tarvole", "     ", ""},
    {"two arguments", "tarvole", "first second", "first second"},
    {"leading blanks", "tarvole", "   name", "name"},
    {"63 characters", "tarvole", std::string(63, 'a'), std::string(63, 'a')},
    {"70 characters", "tarvole", std::string(70, 'b'), std::string(63, 'b')},
    {"a tab is part of the text", "tarvole", "a\tb c", "a\tb c"},
    {"double quotes are ordinary", "tarvole", "\"my file\"", "\"my file\""},
    {"63 leading blanks", "tarvole", std::string(63, ' ') + "x", "x"},
    {"64 leading blanks", "tarvole", std::string(64, ' ') + "x", " x"},
    {"100 leading blanks", "tarvole", std::string(100, ' ') + "x", std::string(37, ' ') + "x"},
    {"a long program path", LONG_PATH, "file.bin", "file.bin"},
    {"empty program name", "", "x", "x"},
};

class CopyArgumentTextTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(CopyArgumentTextTest, CopiesTheArgumentText) {
    const ArgumentCase& c = GetParam();
    const std::string line = CommandLine(c);
    char buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    const std::uint16_t count = startup::CopyArgumentText(line.c_str(), buffer, 63);
    EXPECT_EQ(std::string(buffer, count), c.Copied);
    if (count < 64) {
        EXPECT_EQ(buffer[count], '#') << "no terminator is written";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CopyArgumentTextTest, testing::ValuesIn(ARGUMENT_CASES),
                         [](const testing::TestParamInfo<ArgumentCase>& p) {
                             std::string name;
                             for (const char ch : std::string(p.param.Label)) {
                                 name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch
                                                                                             : '_');
                             }
                             return name;
                         });

TEST(CopyArgumentText, StopsAtTheLimit) {
    const std::string line = std::string("t\0", 2) + "abcdef" + std::string(1, '\0');
    char buffer[8] = {};
    EXPECT_EQ(startup::CopyArgumentText(line.c_str(), buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

}  // namespace
