// Child processes for tests of the real binary.
#include "support/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <thread>

namespace support {

// Starts the program under test in a child process and reports how it ended, along with small
// probes of the system that let tests decide whether they can run. RunTarvole prepares the
// arguments and a pipe or pseudo-terminal, forks, sets up the child as the options ask and
// executes the program. The parent then gathers standard error until end of input or the deadline,
// and reaps the child. The path comes from the build unless the options name another, such as a
// copy made by CopyProgram.
const char* TarvolePath() {
#ifdef TARVOLE_BINARY
    return TARVOLE_BINARY;
#else
    return "tarvole";
#endif
}

std::string CopyProgram(const std::string& dir) {
    namespace fs = std::filesystem;
    // Mode 0755: a user other than the owner must be able to read and execute the copy.
    const auto runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    const std::string copy = dir + "/tarvole";
#if defined(TARVOLE_PROGRAM_FILE) && defined(TARVOLE_PROGRAM_EMULATOR)
    // Under an emulator the build's program is a script that runs the target's binary where the
    // build is, which another user may not reach: copy the binary too, beside a script that runs
    // the copy the same way.
    const std::string target = dir + "/tarvole.target";
    fs::copy_file(TARVOLE_PROGRAM_FILE, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, runnable);
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before its permissions are set. "$@" passes the arguments on with their spaces
    // intact.
    std::ofstream(copy, std::ios::trunc)
        << "#!/bin/sh\nexec " << TARVOLE_PROGRAM_EMULATOR << ' ' << target << " \"$@\"\n";
#else
    fs::copy_file(TarvolePath(), copy, fs::copy_options::overwrite_existing);
#endif
    fs::permissions(copy, runnable);
    return copy;
}

// A variable that is set but empty counts as no emulator.
const char* Emulator() {
    const char* emulator = std::getenv("TARVOLE_EMULATOR");
    return emulator != nullptr && *emulator != '\0' ? emulator : nullptr;
}

bool HaveProc() {
    return ::access("/proc/self/stat", R_OK) == 0;
}

bool AddressSpaceLimitHolds() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

RunResult RunTarvole(const std::vector<std::string>& args, const RunOptions& options) {
    RunResult result;
    int fds[2] = {-1, -1};
    if (options.StderrIsTerminal) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // A failed setup returns the default result, whose Status of -1 also means that the
        // program did not exit normally.
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        fds[0] = master;
        fds[1] = slave;
    } else if (::pipe(fds) != 0) {
        return result;
    }
    // argv points into these strings, so the vector must be complete before the pointers are taken
    // and must outlive the exec.
    std::vector<std::string> argv_storage;
    argv_storage.push_back(options.Program.empty() ? TarvolePath() : options.Program);
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();  // no controlling terminal, like CI
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        // Splits at the first '=', so "A=b=c" sets A to "b=c". Later entries override earlier
        // ones.
        for (const std::string& change : options.Environment) {
            const std::size_t equals = change.find('=');
            if (equals == std::string::npos) {
                ::unsetenv(change.c_str());
            } else {
                ::setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
            }
        }
        // Setup failures show up as exit statuses: 125 for the folder or the memory limit, 126 for
        // dropping privileges, 127 when the exec fails. As the folder changes before the exec, a
        // relative program path is resolved from the new folder.
        if (!options.Directory.empty() && ::chdir(options.Directory.c_str()) != 0) ::_exit(125);
        if (options.AddressSpaceLimit != 0) {
            const rlimit limit{options.AddressSpaceLimit, options.AddressSpaceLimit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
        }
        if (options.DropPrivileges && ::geteuid() == 0) {
            // The group goes first: after setuid the process would no longer have the right to
            // change it.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // One deadline covers the whole run, so output that trickles in does not extend it;
    // steady_clock is unaffected by changes to the system time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.TimeoutMs);
    char buf[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.TimedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // A timeout or an interrupted poll goes back to the top, where the remaining time is
        // worked out again.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;  // EOF on a pipe, EIO on a pty once the child is gone
        result.Stderr.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // One of the two applies: a normal exit sets Status, while a child killed by a signal, such as
    // the SIGKILL above, leaves Status at -1 and sets Signal.
    if (WIFEXITED(status)) result.Status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
    return result;
}

}  // namespace support
