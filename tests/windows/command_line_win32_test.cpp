// The command line on Windows: split by the C runtime's rules from GetCommandLineW, in UTF-8,
// and the names that reach the messages of the real program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_win32.hpp"
#include "support/temp_dir.hpp"
#include "system/win32/dos_win32.hpp"

namespace {

struct SplitCase {
    const char* Label;
    std::wstring Line;
    std::vector<std::string> Args;  // the program name first
};

const SplitCase SPLIT_CASES[] = {
    {"no argument", L"tarvole.exe", {"tarvole.exe"}},
    {"an empty line", L"", {""}},
    {"one argument", L"tarvole.exe file.bin", {"tarvole.exe", "file.bin"}},
    {"two arguments", L"tarvole.exe a b", {"tarvole.exe", "a", "b"}},
    {"blanks and tabs around", L"tarvole.exe  \t a \t ", {"tarvole.exe", "a"}},
    {"quotes group a blank", L"tarvole.exe \"my file.bin\" x", {"tarvole.exe", "my file.bin", "x"}},
    {"quotes inside a word", L"tarvole.exe a\"b c\"d", {"tarvole.exe", "ab cd"}},
    {"a tab inside quotes", L"tarvole.exe \"a\tb\"", {"tarvole.exe", "a\tb"}},
    {"an empty argument", L"tarvole.exe \"\"", {"tarvole.exe", ""}},
    {"an empty argument, then one", L"tarvole.exe \"\" x", {"tarvole.exe", "", "x"}},
    {"an unclosed quote runs to the end", L"tarvole.exe \"a b", {"tarvole.exe", "a b"}},
    {"backslashes alone are literal", L"tarvole.exe C:\\dir\\\\f", {"tarvole.exe", "C:\\dir\\\\f"}},
    {"backslash quote is a quote", L"tarvole.exe a\\\"b", {"tarvole.exe", "a\"b"}},
    {"two backslashes and a quote",
     L"tarvole.exe \"C:\\dir\\\\\" x",
     {"tarvole.exe", "C:\\dir\\", "x"}},
    {"three backslashes and a quote", L"tarvole.exe a\\\\\\\"b", {"tarvole.exe", "a\\\"b"}},
    {"four backslashes and a quote", L"tarvole.exe a\\\\\\\\\"b c\"", {"tarvole.exe", "a\\\\b c"}},
    {"two quotes inside quotes", L"tarvole.exe \"a\"\"b\"", {"tarvole.exe", "a\"b"}},
    {"a quoted program path",
     L"\"C:\\Program Files\\tarvole.exe\" f",
     {"C:\\Program Files\\tarvole.exe", "f"}},
    {"the program name has no escapes", L"\"C:\\dir\\\\\" f", {"C:\\dir\\\\", "f"}},
    {"not ASCII",
     L"tarvole.exe caf\u00E9.bin \u65E5\u672C.bin",
     {"tarvole.exe", "caf\xC3\xA9.bin", "\xE6\x97\xA5\xE6\x9C\xAC.bin"}},
    {"outside the basic plane", L"tarvole.exe \U0001F600", {"tarvole.exe", "\xF0\x9F\x98\x80"}},
    // Not turned into U+FFFD, the name of another file: the bytes of its number, not UTF-8.
    {"an unpaired surrogate", L"tarvole.exe a\xD800z", {"tarvole.exe", "a\xED\xA0\x80z"}},
    {"a low surrogate alone", L"tarvole.exe \xDC01", {"tarvole.exe", "\xED\xB0\x81"}},
    {"a high surrogate at the end",
     L"tarvole.exe \U0001F600\xDBFF",
     {"tarvole.exe", "\xF0\x9F\x98\x80\xED\xAF\xBF"}},
    {"two high surrogates, then a pair",
     L"tarvole.exe \xD800\xD83D\xDE00",
     {"tarvole.exe", "\xED\xA0\x80\xF0\x9F\x98\x80"}},
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, AsTheCRuntimeSplitsIt) {
    EXPECT_EQ(sys::SplitCommandLine(GetParam().Line), GetParam().Args);
}

std::string CaseName(const char* label) {
    std::string name;
    for (const char ch : std::string(label))
        name.push_back(std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, SplitCommandLineTest, testing::ValuesIn(SPLIT_CASES),
                         [](const testing::TestParamInfo<SplitCase>& p) {
                             return CaseName(p.param.Label);
                         });

// The real program, with no console (stdin and stdout on NUL, stderr a pipe): the names it takes
// from its command line show in its messages.
struct NameCase {
    const char* Label;
    std::wstring Arguments;  // the command line behind the program's path
    std::string Stderr;
};

const NameCase NAME_CASES[] = {
    {"no argument", L"", "You must enter a file name\n\r"},
    {"an empty argument", L"\"\"", "You must enter a file name\n\r"},
    {"a missing file", L"missing.bin", "Open error on file name : missing.bin"},
    {"quotes are not part of the name", L"\"missing.bin\"",
     "Open error on file name : missing.bin"},
    {"the second argument is ignored", L"missing.bin other",
     "Open error on file name : missing.bin"},
    {"an escaped quote is", L"mis\\\"sing", "Open error on file name : mis\"sing"},
    {"a name in UTF-8", L"caf\u00E9-\u65E5\u672C.bin",
     "Open error on file name : caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.bin"},
    {"a folder", L".", "Open error on file name : ."},
    {"a device", L"NUL", "Open error on file name : NUL"},
};

class ProgramNames : public testing::TestWithParam<NameCase> {};

TEST_P(ProgramNames, ShowInTheMessagesWithStatus1) {
    const NameCase& c = GetParam();
    const support::ChildResult r = support::RunChild(support::QuotedTarvole() + L" " + c.Arguments);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Stderr, c.Stderr);
    EXPECT_EQ(r.Code, 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramNames, testing::ValuesIn(NAME_CASES),
                         [](const testing::TestParamInfo<NameCase>& p) {
                             return CaseName(p.param.Label);
                         });

TEST(ProgramNames, AFileThatOpensNeedsAConsole) {
    // Its own executable is a file that is there for certain. Detached, the child has no console
    // even when this test runs in one (Wine gives a test started from a terminal that terminal's).
    support::Child child = support::StartChild(
        support::QuotedTarvole() + L" " + support::QuotedTarvole(), DETACHED_PROCESS);
    const support::ChildResult r = support::FinishChild(child);
    EXPECT_EQ(r.Stderr, "No terminal for file name : " + std::string(TARVOLE_BINARY));
    EXPECT_EQ(r.Code, 1u);
}

// A name with an unpaired surrogate is the name the user gave: the open error, even where the
// file of the name with U+FFFD in its place exists.
TEST(ProgramNames, AnUnpairedSurrogateIsTheOpenErrorNotAnotherFile) {
    support::TempDir dir;
    dir.Write(
        "a\xEF\xBF\xBD"
        "b.bin",
        "x");
    SetCurrentDirectoryW(support::Wide(dir.Path()).c_str());
    support::Child child = support::StartChild(support::QuotedTarvole() +
                                                   L" a\xD800"
                                                   L"b.bin",
                                               DETACHED_PROCESS);
    const support::ChildResult r = support::FinishChild(child);
    SetCurrentDirectoryW(L"C:\\");
    EXPECT_EQ(r.Stderr,
              "Open error on file name : a\xED\xA0\x80"
              "b.bin");
    EXPECT_EQ(r.Code, 1u);
}

// The names past the old limit of 259 characters: Windows decides, and under Wine, where no
// such limit is, they open. Run from the folder, so the name is the relative one as typed.
TEST(LongNames, ANameWindowsCanOpenIsOpened) {
    support::TempDir dir;
    std::string name;
    for (int i = 0; i < 4; ++i) {
        name += std::string(200, static_cast<char>('a' + i));
        CreateDirectoryW(support::Wide(dir.Path() + "\\" + name).c_str(), nullptr);
        name += "\\";
    }
    name += "file.bin";  // 812 characters, 812 bytes of UTF-8
    dir.Write(name, "x");
    SetCurrentDirectoryW(support::Wide(dir.Path()).c_str());
    support::Child child = support::StartChild(
        support::QuotedTarvole() + L" " + support::Wide(name), DETACHED_PROCESS);
    const support::ChildResult r = support::FinishChild(child);
    SetCurrentDirectoryW(L"C:\\");
    EXPECT_EQ(r.Stderr, "No terminal for file name : " + name) << "opened, then no console";
    EXPECT_EQ(r.Code, 1u);
}

TEST(LongNames, ANameLongerThanTheProgramTakesIsRefusedWhole) {
    // 21,846 characters of three bytes: one byte more than a name's length can count, within
    // the 32,767 characters of a Windows command line.
    std::wstring name(21846, L'\u65E5');
    const support::ChildResult r = support::RunChild(support::QuotedTarvole() + L" " + name);
    ASSERT_FALSE(r.TimedOut);
    std::string utf8;
    for (int i = 0; i < 21846; ++i)
        utf8 += "\xE6\x97\xA5";
    EXPECT_EQ(r.Stderr, "Open error on file name : " + utf8);
    EXPECT_EQ(r.Code, 1u);
}

TEST(LongNames, TheProgramIsDeclaredLongPathAware) {
    const HMODULE exe = LoadLibraryExW(support::Wide(TARVOLE_BINARY).c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr);
    const HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    const auto* text = static_cast<const char*>(LockResource(LoadResource(exe, found)));
    const std::string manifest(text, SizeofResource(exe, found));
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("http://schemas.microsoft.com/SMI/2016/WindowsSettings"),
              std::string::npos);
    FreeLibrary(exe);
}

}  // namespace
