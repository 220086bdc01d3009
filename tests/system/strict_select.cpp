// select as macOS's: a limit of a negative time, or of microseconds not below a second, is refused
// with EINVAL, where Linux's select takes it and normalises it. Linked into the waits' tests, it
// stands in for the C library's select so that the waits meet that system's check here; it
// counts its calls so that a test can tell that it stood in.
#include <dlfcn.h>
#include <errno.h>
#include <sys/select.h>

#include <atomic>

#include "system/strict_select.hpp"

namespace support {

std::atomic<int> StrictSelectCalls{0};

}  // namespace support

namespace {

using Select = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
// Found before main, so that no wait (in a forked child, say) finds it first.
const auto REAL_SELECT = reinterpret_cast<Select>(::dlsym(RTLD_NEXT, "select"));

}  // namespace

extern "C" int select(int nfds, fd_set* readable, fd_set* writable, fd_set* failed,
                      timeval* limit) {
    support::StrictSelectCalls.fetch_add(1);
    if (limit != nullptr &&
        (limit->tv_sec < 0 || limit->tv_usec < 0 || limit->tv_usec >= 1000000)) {
        errno = EINVAL;
        return -1;
    }
    return REAL_SELECT(nfds, readable, writable, failed, limit);
}
