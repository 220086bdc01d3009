// The real binary's messages and exit statuses for every way it can fail before the viewer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::PrintTo;

using support::RunTarvole;

TEST(Program, NoArgumentWritesTheExact28Bytes) {
    const auto r = RunTarvole({});
    EXPECT_EQ(r.Stderr, std::string("You must enter a file name\n\r"));
    EXPECT_EQ(r.Stderr.size(), 28u);
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, BlankArgumentsAreNoName) {
    const auto r = RunTarvole({"", "  "});
    EXPECT_EQ(r.Stderr, "You must enter a file name\n\r");
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, MissingFileGivesTheOpenErrorOnALineOfItsOwn) {
    const support::TempDir dir;
    const std::string name = dir.Path() + "/missing.bin";
    const auto r = RunTarvole({name, "ignored"});
    EXPECT_EQ(r.Stderr, "Open error on file name : " + name + "\n");
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, ADirectoryIsNotViewed) {
    const support::TempDir dir;
    const auto r = RunTarvole({dir.Path()});
    EXPECT_EQ(r.Stderr, "Open error on file name : " + dir.Path() + "\n");
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, AFifoIsRefusedWithoutHanging) {
    const support::TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto r = RunTarvole({fifo});
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Stderr, "Open error on file name : " + fifo + "\n");
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, ACharacterDeviceIsRefused) {
    const auto r = RunTarvole({"/dev/zero"});
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Stderr, "Open error on file name : /dev/zero\n");
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, AnUnreadableFileGivesTheOpenError) {
    // Root reads anything, so the child drops to nobody, who needs a way to the file.
    const std::string dir = "/tmp/tarvole-perm-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    const std::string file = dir + "/secret";
    {
        const support::TempDir scratch;
        std::filesystem::copy_file(scratch.Write("s", "data"), file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ::chmod(file.c_str(), 0);
    // Nor may nobody reach the build (a clone in root's home is mode 700): run a copy from here.
    const std::string program = support::CopyProgram(dir);
    support::RunOptions options;
    options.DropPrivileges = true;
    options.Program = program;
    const auto r = RunTarvole({file}, options);
    std::filesystem::remove_all(dir);
    ASSERT_NE(r.Status, 126) << "could not drop privileges";
    ASSERT_NE(r.Status, 127) << "nobody could not run " << program;
    EXPECT_EQ(r.Stderr, "Open error on file name : " + file + "\n");
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, AFileOf4GiBGivesTheLoadError) {
    const support::TempDir dir;
    const std::string file = dir.Path() + "/huge";
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);  // sparse: costs no disk
    ::close(fd);
    const auto r = RunTarvole({file});
    EXPECT_EQ(r.Stderr, "Load error on file name : " + file + "\n");
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, WithoutATerminalTheViewerCannotRun) {
    const support::TempDir dir;
    const std::string file = dir.Write("f.bin", "hello");
    const auto r = RunTarvole({file});
    EXPECT_EQ(r.Stderr, "No terminal for file name : " + file + "\n");
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, ALongProgramPathDoesNotSwallowTheName) {
    const support::TempDir dir;
    const std::string deep = dir.Path() + "/" + std::string(100, 'd');
    std::filesystem::create_directories(deep);
    std::filesystem::create_symlink(support::TarvolePath(), deep + "/tarvole");
    support::RunOptions options;
    options.Program = deep + "/tarvole";
    ASSERT_GT(options.Program.size(), 100u);
    const auto r = RunTarvole({"no-such-file"}, options);
    EXPECT_EQ(r.Stderr, "Open error on file name : no-such-file\n");
    EXPECT_EQ(r.Status, 1);
}

// A path of exactly length bytes under dir, through as many folders as it takes (a name of a
// folder or file is at most 255 bytes). The folders that the system can still reach are made;
// the file is not.
std::string PathOfLength(const std::string& dir, std::size_t length) {
    std::string path = dir;
    while (path.size() + 1 + 255 < length) {
        path += "/" + std::string(200, 'd');
        if (path.size() < 4096) std::filesystem::create_directory(path);
    }
    path += "/";
    path += std::string(length - path.size(), 'f');
    return path;
}

const std::string OPEN_ERROR = "Open error on file name : ";
const std::string NO_TERMINAL = "No terminal for file name : ";  // the file opened and loaded

struct NameCase {
    const char* Label;
    std::vector<std::string> Args;  // in the folder where the files are
    std::vector<std::string> Files;
    std::string Stderr;
};

const NameCase NAME_CASES[] = {
    {"a blank inside",
     {"my file.bin"},
     {"my file.bin", "my"},
     NO_TERMINAL + "my file.bin"
                   "\n"},
    {"a trailing blank",
     {"name "},
     {"name ", "name"},
     NO_TERMINAL + "name "
                   "\n"},
    {"leading blanks are skipped",
     {"   name"},
     {"name"},
     NO_TERMINAL + "name"
                   "\n"},
    {"a tab",
     {"a\tb"},
     {"a\tb", "a"},
     NO_TERMINAL + "a\tb"
                   "\n"},
    {"quotes",
     {"\"q\" r"},
     {"\"q\" r", "q"},
     NO_TERMINAL + "\"q\" r"
                   "\n"},
    {"a dash is a name",
     {"-"},
     {"-"},
     NO_TERMINAL + "-"
                   "\n"},
    {"an option is a name",
     {"--help"},
     {"--help"},
     NO_TERMINAL + "--help"
                   "\n"},
    {"a missing dash",
     {"-"},
     {},
     OPEN_ERROR + "-"
                  "\n"},
    {"bytes that are not UTF-8",
     {"\xFF\xFE\x9B.bin"},
     {"\xFF\xFE\x9B.bin"},
     NO_TERMINAL + "\xFF\xFE\x9B.bin"
                   "\n"},
    {"a blank name inside",
     {"my file.bin"},
     {"my"},
     OPEN_ERROR + "my file.bin"
                  "\n"},
    {"the second argument is ignored",
     {"missing", "present"},
     {"present"},
     OPEN_ERROR + "missing"
                  "\n"},
    {"an empty first argument is no name",
     {"", "present"},
     {"present"},
     "You must enter a file name\n\r"},
    {"a blank first argument is no name",
     {"   ", "present"},
     {"present"},
     "You must enter a file name\n\r"},
};

class NameTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameTest, TheFirstArgumentWholeIsTheName) {
    const NameCase& c = GetParam();
    const support::TempDir dir;
    for (const std::string& f : c.Files)
        dir.Write(f, "data");
    support::RunOptions options;
    options.Directory = dir.Path();
    const auto r = RunTarvole(c.Args, options);
    EXPECT_EQ(r.Stderr, c.Stderr);
    EXPECT_EQ(r.Status, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, NameTest, testing::ValuesIn(NAME_CASES), support::LabelName());

TEST(Program, LongNamesOpenWhole) {
    for (const std::size_t length : {64u, 200u, 4095u}) {
        const support::TempDir dir;
        const std::string path = PathOfLength(dir.Path(), length);
        ASSERT_EQ(path.size(), length);
        support::TempDir::WriteAt(path, "data");
        const auto r = RunTarvole({path});
        EXPECT_EQ(r.Stderr, NO_TERMINAL + path + "\n") << length;
        EXPECT_EQ(r.Status, 1);
    }
}

TEST(Program, ANameOverTheSystemsLimitIsAnOpenErrorWithTheWholeName) {
    for (const std::size_t length : {4096u, 10000u}) {
        const support::TempDir dir;
        const std::string path = PathOfLength(dir.Path(), length);
        // Its first 4095 bytes name a file: a cut name would open it.
        support::TempDir::WriteAt(path.substr(0, 4095), "data");
        const auto r = RunTarvole({path});
        EXPECT_EQ(r.Stderr, OPEN_ERROR + path + "\n") << length;
        EXPECT_EQ(r.Status, 1);
    }
}

struct MaskCase {
    const char* Label;
    std::string Name;
    std::string Utf8;   // what a UTF-8 terminal is shown of it
    std::string Other;  // what a terminal of another locale is shown
};

const MaskCase MASK_CASES[] = {
    {"ASCII", "/nonexistent/plain.bin", "/nonexistent/plain.bin", "/nonexistent/plain.bin"},
    {"C0 and an escape", "/no/\x1b]0;owned\x07x\ty", "/no/?]0;owned?x?y", "/no/?]0;owned?x?y"},
    {"DEL", "/no/a\x7F", "/no/a?", "/no/a?"},
    {"accented", "/no/caf\xC3\xA9", "/no/caf\xC3\xA9", "/no/caf\xC3\xA9"},
    {"CJK", "/no/\xE4\xB8\xAD\xE6\x96\x87", "/no/\xE4\xB8\xAD\xE6\x96\x87",
     "/no/\xE4\xB8\xAD\xE6??"},
    {"combining mark", "/no/e\xCC\x81", "/no/e\xCC\x81", "/no/e\xCC?"},
    {"two marks and a direction override", "/no/e\xCC\xA3\xCC\x82\xE2\x80\xAEtxt.exe",
     "/no/e\xCC\xA3\xCC\x82?txt.exe", "/no/e\xCC\xA3\xCC?\xE2?\xAEtxt.exe"},
    {"zero-width joiner",
     "/no/a\xE2\x80\x8D"
     "b",
     "/no/a?b", "/no/a\xE2??b"},
    {"raw CSI",
     "/no/a\x9B"
     "31mb",
     "/no/a?31mb", "/no/a?31mb"},
    {"encoded CSI",
     "/no/a\xC2\x9B"
     "31mb",
     "/no/a?31mb", "/no/a\xC2?31mb"},
    {"encoded NEL", "/no/\xC2\x85", "/no/?", "/no/\xC2?"},
    {"invalid bytes", "/no/\xFF\xFE\xC0\x80", "/no/????", "/no/\xFF\xFE\xC0?"},
    {"a cut character", "/no/\xE4\xB8", "/no/??", "/no/\xE4\xB8"},
    {"a surrogate", "/no/\xED\xA0\x80", "/no/???", "/no/\xED\xA0?"},
    // U+202E and U+200B: a name that would read backwards, or hide where it is cut.
    {"right-to-left override and zero-width space", "/no/\xE2\x80\xAE\xE2\x80\x8Bz", "/no/??z",
     "/no/\xE2?\xAE\xE2??z"},
    {"direction isolate",
     "/no/a\xE2\x81\xA6"
     "b",
     "/no/a?b",
     "/no/a\xE2?\xA6"
     "b"},
    {"variation selector", "/no/\xE2\x98\xBA\xEF\xB8\x8F", "/no/\xE2\x98\xBA?",
     "/no/\xE2?\xBA\xEF\xB8?"},
    // Default ignorables that are not format controls: a soft hyphen, a Hangul filler (U+3164)
    // and a tag letter (U+E0041), drawn as nothing or as a blank of the terminal's own width.
    {"soft hyphen",
     "/no/a\xC2\xAD"
     "b",
     "/no/a?b",
     "/no/a\xC2\xAD"
     "b"},
    {"Hangul filler", "/no/\xE3\x85\xA4z", "/no/?z", "/no/\xE3?\xA4z"},
    {"tag letter", "/no/a\xF3\xA0\x81\x81", "/no/a?", "/no/a\xF3\xA0??"},
};

class MaskTest : public testing::TestWithParam<MaskCase> {};

support::RunResult RunOnTerminal(const std::string& name, const std::vector<std::string>& env) {
    support::RunOptions options;
    options.StderrIsTerminal = true;
    options.Environment = {"LC_ALL", "LC_CTYPE", "LANG"};
    options.Environment.insert(options.Environment.end(), env.begin(), env.end());
    return RunTarvole({name}, options);
}

// The line feed that ends a message, as a terminal's output processing (ONLCR) passes it on.
const std::string TERMINAL_LINE_END = "\r\n";

TEST_P(MaskTest, ATerminalIsShownNoControl) {
    const MaskCase& c = GetParam();
    EXPECT_EQ(RunOnTerminal(c.Name, {"LC_ALL=C.UTF-8"}).Stderr,
              OPEN_ERROR + c.Utf8 + TERMINAL_LINE_END);
    // A UTF-8 terminal whose locale this host lacks is still a UTF-8 terminal.
    EXPECT_EQ(RunOnTerminal(c.Name, {"LANG=xx_XX.UTF-8"}).Stderr,
              OPEN_ERROR + c.Utf8 + TERMINAL_LINE_END);
    EXPECT_EQ(RunOnTerminal(c.Name, {"LC_ALL=C", "LANG=C.UTF-8"}).Stderr,
              OPEN_ERROR + c.Other + TERMINAL_LINE_END);
    EXPECT_EQ(RunTarvole({c.Name}).Stderr, OPEN_ERROR + c.Name + "\n")
        << "a pipe gets the name as is";
}

INSTANTIATE_TEST_SUITE_P(Table, MaskTest, testing::ValuesIn(MASK_CASES), support::LabelName());

TEST(Program, ALongUtf8NameReachesATerminalUngarbled) {
    // Over the limit, so written from the argument text in pieces, none of which may split a
    // character.
    std::string name = "/";
    while (name.size() < 6000)
        name += "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // 2, 3 and 4 bytes
    EXPECT_EQ(RunOnTerminal(name, {"LC_ALL=C.UTF-8"}).Stderr,
              OPEN_ERROR + name + TERMINAL_LINE_END);
}

}  // namespace
