// The real binary's messages and exit statuses for every way it can fail before the viewer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace {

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

TEST(Program, MissingFileGivesTheOpenErrorWithNoLineEnd) {
    const support::TempDir dir;
    const std::string name = dir.Path() + "/missing.bin";
    const auto r = RunTarvole({name, "ignored"});
    EXPECT_EQ(r.Stderr, "Open error on file name : " + name);
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, ADirectoryIsNotViewed) {
    const support::TempDir dir;
    const auto r = RunTarvole({dir.Path()});
    EXPECT_EQ(r.Stderr, "Open error on file name : " + dir.Path());
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, AFifoIsRefusedWithoutHanging) {
    const support::TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto r = RunTarvole({fifo});
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Stderr, "Open error on file name : " + fifo);
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, ACharacterDeviceIsRefused) {
    const auto r = RunTarvole({"/dev/zero"});
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Stderr, "Open error on file name : /dev/zero");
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
    const std::string program = dir + "/tarvole";
    std::filesystem::copy_file(support::TarvolePath(), program,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(
        program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                     std::filesystem::perms::others_exec);
    support::RunOptions options;
    options.DropPrivileges = true;
    options.Program = program;
    const auto r = RunTarvole({file}, options);
    std::filesystem::remove_all(dir);
    ASSERT_NE(r.Status, 126) << "could not drop privileges";
    ASSERT_NE(r.Status, 127) << "nobody could not run " << program;
    EXPECT_EQ(r.Stderr, "Open error on file name : " + file);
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
    EXPECT_EQ(r.Stderr, "Load error on file name : " + file);
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, WithoutATerminalTheViewerCannotRun) {
    const support::TempDir dir;
    const std::string file = dir.Write("f.bin", "hello");
    const auto r = RunTarvole({file});
    EXPECT_EQ(r.Stderr, "No terminal for file name : " + file);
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
    EXPECT_EQ(r.Stderr, "Open error on file name : no-such-file");
    EXPECT_EQ(r.Status, 1);
}

TEST(Program, NameControlBytesAreMaskedOnATerminal) {
    const std::string name = "/nonexistent/\x1b]0;owned\x07x";
    support::RunOptions tty;
    tty.StderrIsTerminal = true;
    const auto onTty = RunTarvole({name}, tty);
    EXPECT_EQ(onTty.Stderr, "Open error on file name : /nonexistent/?]0;owned?x");
    const auto onPipe = RunTarvole({name});
    EXPECT_EQ(onPipe.Stderr, "Open error on file name : " + name);
}

}  // namespace
