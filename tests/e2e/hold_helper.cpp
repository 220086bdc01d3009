// The program's own terminal code without the viewer or the file around it, for tests of what the
// signals alone do to the terminal: nothing here looks at the foreground on its own, as the load's
// timer and the key wait's look do in the program, so what a test sees follows from the answer to
// the signal it sent and from nothing else.
//
//   hold_helper load REPORT [SIGNAL...]  watches the terminal as the file's load does, and never
//                                        ends loading
//   hold_helper view REPORT [SIGNAL...]  takes it as the viewer does, and answers what it is sent
//                                        as the key wait does, but never waits for a key
//   hold_helper open REPORT [SIGNAL...]  watches it as the load does until a byte comes on the
//                                        FIFO REPORT.go (the load's end), then goes on as view
//
// The signals named by number stay blocked from the start (the load's timer rides on SIGWINCH).
// REPORT receives a line once the terminal is watched or taken ("ready" while open waits, then
// the hold's number), and the hold's number each time signals have been answered: a test judges
// the terminal at that moment, before anything else could have changed it.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "system/posix/early_posix.hpp"
#include "system/posix/signals_posix.hpp"
#include "system/tty.hpp"
#include "system/vio.hpp"

namespace {

constexpr char SHOWN[] = "the page";

const char* ReportPath;

void Report(const std::string& line) {
    const int fd = ::open(ReportPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)::write(fd, text.data(), text.size());
    ::close(fd);
}

void ReportHold() {
    Report(std::to_string(static_cast<int>(sys::HoldNow())));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const bool view = std::strcmp(argv[1], "view") == 0;
    const bool opens = std::strcmp(argv[1], "open") == 0;
    ReportPath = argv[2];
    sigset_t held;
    sigemptyset(&held);
    for (int i = 3; i < argc; ++i)
        sigaddset(&held, std::atoi(argv[i]));
    (void)::sigprocmask(SIG_BLOCK, &held, nullptr);
    if (!view) {
        sys::TtyQuiet();
        if (!sys::LoadingNow(sys::HoldNow())) return 2;
    }
    if (opens) {
        // Opened for writing too, so that the test's write never waits for this end to be open.
        const int go = ::open((std::string(ReportPath) + ".go").c_str(), O_RDWR | O_CLOEXEC);
        if (go < 0) return 2;
        Report("ready");
        char byte = 0;
        while (::read(go, &byte, 1) != 1) {
        }
        ::close(go);
    }
    if (view || opens) {
        if (sys::TtyOpen() != sys::NO_ERROR) return 2;
        sys::VioWrtCharStr(SHOWN, sizeof SHOWN - 1, 3, 0, 0);
        sys::TtyPresent();
    }
    // During the load nothing is read: the wait is for a handler alone. Every signal stays blocked
    // outside the wait, so that one sent right after a report is answered in the wait rather than
    // before it (where pause would then wait for the next).
    const bool loads = !view && !opens;
    sigset_t all;
    sigfillset(&all);
    if (loads) (void)::sigprocmask(SIG_BLOCK, &all, nullptr);
    ReportHold();
    for (;;) {
        if (view || opens) {
            // The handlers' byte says something came; the key wait's read answers it, with no
            // wait of its own, and then the frame goes out as before the key wait's next read.
            pollfd pipe{sys::Posix.Pipe[0], POLLIN, 0};
            if (::poll(&pipe, 1, -1) <= 0) continue;
            std::uint8_t keys[64];
            (void)sys::Tty.Port.ReadKeys(keys, sizeof keys, 0);
            sys::TtyPresent();
        } else {
            (void)::sigsuspend(&held);  // the handlers answer, and the wait returns after them
        }
        ReportHold();
    }
}
