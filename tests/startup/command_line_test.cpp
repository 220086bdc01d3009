// The file name taken from the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/startup.hpp"
#include "support/case_name.hpp"
#include "system/dos.hpp"

namespace {

using support::PrintTo;

// Two tables drive the checks of how a command line is built and then read back as a file name.
// Each row of the first is joined into a program name and argument text with a zero byte after
// each, and CopyArgumentText must return the expected part of it. Each row of the second goes
// through SetCommandLine, and the block that DosGetEnv then hands out is compared byte for byte.
// The remaining tests pin the copy limit and its relation to the system's path limit.
struct ArgumentCase {
    const char* Label;
    std::string Program;
    std::string Arguments;
    std::string Copied;  // what CopyArgumentText copies with the program's limit
};

// The result holds zero bytes inside, so it is built with push_back and passed on as a pointer to
// its first byte.
std::string CommandLine(const ArgumentCase& c) {
    std::string line = c.Program;
    line.push_back('\0');
    line += c.Arguments;
    line.push_back('\0');
    return line;
}

// Both strings must stay above the table: objects of one source file are initialised in order, and
// the rows copy them.
const std::string LONG_PATH = "/" + std::string(98, 'p') + "/t";  // 101 characters
const std::string LONGEST(startup::FILE_NAME_LIMIT, 'a');

const ArgumentCase ARGUMENT_CASES[] = {
    {"no argument", "tarvole", "", ""},
    {"blanks only", "tarvole", "     ", ""},
    {"leading blanks", "tarvole", "   name", "name"},
    {"a blank inside", "tarvole", "my file.bin", "my file.bin"},
    {"a trailing blank", "tarvole", "name ", "name "},
    {"a tab is part of the name", "tarvole", "a\tb", "a\tb"},
    {"a leading tab is not skipped", "tarvole", "\tx", "\tx"},
    {"double quotes are ordinary", "tarvole", "\"my file\"", "\"my file\""},
    {"300 leading blanks", "tarvole", std::string(300, ' ') + "x", "x"},
    {"the longest name", "tarvole", LONGEST, LONGEST},
    {"a longer name stops at the limit", "tarvole", LONGEST + "bcd", LONGEST},
    {"bytes that are not UTF-8", "tarvole", "\xFF\xFE\x80.bin", "\xFF\xFE\x80.bin"},
    {"a long program path", LONG_PATH, "file.bin", "file.bin"},
    {"empty program name", "", "x", "x"},
};

class CopyArgumentTextTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(CopyArgumentTextTest, CopiesTheArgumentText) {
    const ArgumentCase& c = GetParam();
    const std::string line = CommandLine(c);
    // One byte more than the limit, so that buffer[count] exists even for the longest name, where
    // count equals FILE_NAME_LIMIT. The '#' fill shows any write past the counted bytes.
    std::vector<char> buffer(startup::FILE_NAME_LIMIT + 1, '#');
    const std::uint16_t count =
        startup::CopyArgumentText(line.c_str(), buffer.data(), startup::FILE_NAME_LIMIT);
    EXPECT_EQ(std::string(buffer.data(), count), c.Copied);
    EXPECT_EQ(buffer[count], '#') << "no terminator is written";
}

INSTANTIATE_TEST_SUITE_P(Table, CopyArgumentTextTest, testing::ValuesIn(ARGUMENT_CASES),
                         support::LabelName());

TEST(CopyArgumentText, StopsAtTheLimit) {
    // The explicit length 2 keeps the zero byte after "t"; built from the literal alone, the
    // string would end before it.
    const std::string line = std::string("t\0", 2) + "abcdef" + std::string(1, '\0');
    char buffer[8] = {};
    EXPECT_EQ(startup::CopyArgumentText(line.c_str(), buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST(CopyArgumentText, TheNameHoldsAllTheSystemOpens) {
    // The name's limit is one byte less than the buffer, which leaves room for a terminating zero.
    EXPECT_EQ(startup::Startup.FileNameBuffer.size(), sys::PATH_LIMIT);
    EXPECT_EQ(startup::FILE_NAME_LIMIT, sys::PATH_LIMIT - 1);
}

struct ArgvCase {
    const char* Label;
    std::vector<const char*> Argv;
    std::string Line;  // the command line SetCommandLine builds
};

// The lengths count the embedded zeros: "tarvole", a zero, "my file" and a zero make 7 + 1 + 7 + 1
// = 16.
const ArgvCase ARGV_CASES[] = {
    {"program only", {"tarvole"}, std::string("tarvole\0\0", 9)},
    {"one argument", {"tarvole", "my file"}, std::string("tarvole\0my file\0", 16)},
    {"later arguments are left out", {"tarvole", "a", "b c"}, std::string("tarvole\0a\0", 10)},
    {"an empty first argument", {"tarvole", "", "b"}, std::string("tarvole\0\0", 9)},
    {"no argv at all", {}, std::string("\0\0", 2)},
};

class SetCommandLineTest : public testing::TestWithParam<ArgvCase> {};

TEST_P(SetCommandLineTest, BuildsTheProgramNameAndTheFirstArgument) {
    const ArgvCase& c = GetParam();
    sys::SetCommandLine(static_cast<int>(c.Argv.size()), c.Argv.data());
    const char* line = nullptr;
    sys::DosGetEnv(&line);
    // Reads exactly the expected length, so both terminators are compared too.
    EXPECT_EQ(std::string(line, c.Line.size()), c.Line);
}

INSTANTIATE_TEST_SUITE_P(Table, SetCommandLineTest, testing::ValuesIn(ARGV_CASES),
                         support::LabelName());

}  // namespace
