// POSIX behind the file, memory and write services.
#include "system/posix/dos_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>

namespace sys {

namespace {

// Huge pages are 2 MiB on the machines we care about; only whole ones inside the block are
// advised, so the block's tail never costs a huge page it does not fill.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// A read this large is split over several threads: one core cannot both fault in fresh pages and
// copy into them at the speed of memory. Smaller reads are not worth the threads' start.
constexpr ULONG PARALLEL_READ_MIN = 64u << 20;
constexpr unsigned PARALLEL_READ_THREADS_MAX = 8;
constexpr std::uint64_t STRIPE_ALIGN = HUGE_PAGE;
// A reader needs next to no stack; a small one keeps the threads' address space small, which
// matters under a limit on it.
constexpr std::size_t READER_STACK = std::size_t{256} << 10;

// Reads [offset, offset + count) with pread until done, the end of the file, or an error.
struct Stripe {
    unsigned char* Dest;  // where the stripe's first byte goes
    off_t Offset;         // the file offset of that byte
    std::size_t Count;    // bytes the stripe asks for
    std::size_t Done;     // bytes that arrived
    int Fd;               // the file
    bool Failed;          // a read failed (not the end of the file)
};

void ReadStripe(Stripe* s) {
    while (s->Done < s->Count) {
        const ssize_t n = ::pread(s->Fd, s->Dest + s->Done, s->Count - s->Done,
                                  s->Offset + static_cast<off_t>(s->Done));
        if (n > 0) {
            s->Done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return;
        } else if (errno != EINTR) {
            s->Failed = true;
            return;
        }
    }
}

extern "C" void* ReadStripeThread(void* stripe) {
    ReadStripe(static_cast<Stripe*>(stripe));
    return nullptr;
}

// Starts a thread reading *s; false when none can be had (no memory, a limit on threads). The
// thread blocks every signal but the faults it may cause itself: the signals meant for the
// program (Ctrl+C, Ctrl+Z, a resume) are answered on the main thread alone, so that no two of
// their handlers ever run at once.
bool StartReader(pthread_t* thread, Stripe* s) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    (void)::pthread_attr_setstacksize(&attr, READER_STACK);  // the default serves as well
    sigset_t block;
    sigset_t old;
    sigfillset(&block);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&block, fault);
    (void)::pthread_sigmask(SIG_BLOCK, &block, &old);  // the new thread starts with this mask
    const bool started = ::pthread_create(thread, &attr, ReadStripeThread, s) == 0;
    (void)::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    (void)::pthread_attr_destroy(&attr);
    return started;
}

// As a sequential read of count bytes from the current position, in stripes read side by side.
// Only the bytes up to the first stripe that came up short count (the file got shorter); what
// later stripes wrote is zeroed again, nothing past it is touched (so untouched pages of the
// block cost no memory), and the file pointer ends behind what counts. It allocates nothing and
// cannot throw: a thread that cannot be started leaves its stripe to this one.
USHORT ParallelRead(HFILE handle, off_t start, unsigned char* dest, ULONG count, ULONG* bytesRead) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto threads = static_cast<std::uint64_t>(
        std::min({cores, PARALLEL_READ_THREADS_MAX,
                  static_cast<unsigned>(count / (PARALLEL_READ_MIN / 2))}));
    std::uint64_t stripe = (std::uint64_t{count} + threads - 1) / threads;
    stripe = (stripe + STRIPE_ALIGN - 1) / STRIPE_ALIGN * STRIPE_ALIGN;
    Stripe stripes[PARALLEL_READ_THREADS_MAX];
    std::size_t stripeCount = 0;
    for (std::uint64_t at = 0; at < count; at += stripe) {
        stripes[stripeCount++] =
            Stripe{dest + at,
                   start + static_cast<off_t>(at),
                   static_cast<std::size_t>(std::min<std::uint64_t>(stripe, count - at)),
                   0,
                   handle,
                   false};
    }
    pthread_t helpers[PARALLEL_READ_THREADS_MAX];
    std::size_t started = 1;  // stripe 0 is this thread's
    while (started < stripeCount && StartReader(&helpers[started], &stripes[started]))
        ++started;
    ReadStripe(&stripes[0]);
    for (std::size_t k = started; k < stripeCount; ++k)
        ReadStripe(&stripes[k]);
    for (std::size_t k = 1; k < started; ++k)
        (void)::pthread_join(helpers[k], nullptr);

    std::uint64_t total = 0;
    bool failed = false;
    std::size_t k = 0;
    for (; k < stripeCount; ++k) {
        const Stripe& s = stripes[k];
        failed = failed || s.Failed;
        total += s.Done;
        if (s.Done < s.Count) break;
    }
    for (++k; k < stripeCount; ++k)
        std::memset(stripes[k].Dest, 0, stripes[k].Done);
    (void)::lseek(handle, start + static_cast<off_t>(total), SEEK_SET);
    *bytesRead = static_cast<ULONG>(total);
    return failed ? ERROR_READ_FAULT : NO_ERROR;
}

bool IsViewable(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

std::size_t PageSize() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t PagesOf(std::size_t bytes) {
    const std::size_t page = PageSize();
    return (bytes + page - 1) / page * page;
}

// Older BSDs and macOS spell it MAP_ANON; newer systems have both. OpenBSD's MAP_CONCEAL leaves
// the mapping out of core dumps from the start.
#ifdef MAP_ANONYMOUS
constexpr int ANONYMOUS = MAP_ANONYMOUS;
#else
constexpr int ANONYMOUS = MAP_ANON;
#endif
#ifdef MAP_CONCEAL
constexpr int IMAGE_MAP_FLAGS = MAP_PRIVATE | ANONYMOUS | MAP_CONCEAL;
#else
constexpr int IMAGE_MAP_FLAGS = MAP_PRIVATE | ANONYMOUS;
#endif

// A core dump is for the program's state; the file's bytes would make it as large as the file.
// Linux calls the advice MADV_DONTDUMP, FreeBSD MADV_NOCORE; macOS has none.
void LeaveOutOfCoreDumps(void* p, std::size_t bytes) {
#if defined(MADV_DONTDUMP)
    (void)::madvise(p, bytes, MADV_DONTDUMP);
#elif defined(MADV_NOCORE)
    (void)::madvise(p, bytes, MADV_NOCORE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Advises the whole huge pages inside [p, p + bytes) for transparent huge pages.
void AdviseHugePages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    auto* base = static_cast<std::uint8_t*>(p);
    const std::size_t misalign = reinterpret_cast<std::uintptr_t>(p) % HUGE_PAGE;
    const std::size_t lead = misalign == 0 ? 0 : HUGE_PAGE - misalign;
    if (bytes > lead + HUGE_PAGE) {
        const std::size_t whole = (bytes - lead) / HUGE_PAGE * HUGE_PAGE;
        (void)::madvise(base + lead, whole, MADV_HUGEPAGE);  // advice: the load works without
    }
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace

USHORT DosOpen(const char* name, HFILE* handle, USHORT* action, ULONG size, USHORT attribute,
               USHORT openFlag, USHORT openMode, ULONG reserved) {
    // Only the values the program passes are supported; anything else is a caller's mistake.
    if (size != 0 || attribute != 0 || openFlag != FILE_OPEN || reserved != 0 ||
        (openMode & 0x0007) != OPEN_ACCESS_READONLY) {
        return ERROR_INVALID_PARAMETER;
    }
    // Look before opening: opening a FIFO would release a writer waiting on it (which then gets
    // EPIPE), and opening a device can have effects of its own. Only what can be measured goes on.
    struct stat st {};
    if (::stat(name, &st) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_OPEN_FAILED;
    if (!IsViewable(st)) return ERROR_ACCESS_DENIED;
    // The name may point elsewhere by now: O_NONBLOCK so that a FIFO put in its place cannot hold
    // the open, and the same check on what was opened before any read.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_OPEN_FAILED;
    if (::fstat(fd, &st) != 0 || !IsViewable(st)) {
        ::close(fd);
        return ERROR_ACCESS_DENIED;
    }
    // A regular file of no size may be one whose reads wait for data to come (/proc/kmsg):
    // it stays non-blocking, and is read to what is there now.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(S_ISREG(st.st_mode) && st.st_size == 0)) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    *handle = fd;
    *action = 1;  // the file existed
    return NO_ERROR;
}

USHORT DosChgFilePtr(HFILE handle, LONG distance, USHORT method, ULONG* newPosition) {
    const int whence = method == FILE_END ? SEEK_END : method == FILE_BEGIN ? SEEK_SET : SEEK_CUR;
    const off_t pos = ::lseek(handle, distance, whence);
    if (pos < 0) return ERROR_SEEK;
    if (static_cast<unsigned long long>(pos) > 0xFFFFFFFFull) return ERROR_FILE_TOO_LARGE;
    *newPosition = static_cast<ULONG>(pos);
    return NO_ERROR;
}

USHORT DosAllocHuge(std::uint64_t size, std::uint8_t** block) {
    if (size == 0 || size > SIZE_MAX) return ERROR_NOT_ENOUGH_MEMORY;
    const auto bytes = static_cast<std::size_t>(size);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, IMAGE_MAP_FLAGS, -1, 0);
    if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
    LeaveOutOfCoreDumps(p, bytes);
    AdviseHugePages(p, bytes);
    *block = static_cast<std::uint8_t*>(p);
    return NO_ERROR;
}

USHORT DosReallocHuge(std::uint64_t size, std::uint8_t** block, std::uint64_t currentSize) {
    if (size == 0 || size > SIZE_MAX || currentSize == 0 || currentSize > SIZE_MAX) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const std::size_t keep = PagesOf(static_cast<std::size_t>(size));
    const std::size_t had = PagesOf(static_cast<std::size_t>(currentSize));
    if (keep <= had) {
        // In place: the pages past the new end go back to the system, whatever they held.
        if (keep < had) (void)::munmap(*block + keep, had - keep);
        return NO_ERROR;
    }
    // Moving the pages is cheapest; it cannot take a block that huge page advice has split in
    // parts, which is copied instead. A grown block is not advised: only odd files grow one.
    void* p = MAP_FAILED;
#ifdef MREMAP_MAYMOVE
    p = ::mremap(*block, had, keep, MREMAP_MAYMOVE);
#endif
    if (p == MAP_FAILED) {
        p = ::mmap(nullptr, keep, PROT_READ | PROT_WRITE, IMAGE_MAP_FLAGS, -1, 0);
        if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
        LeaveOutOfCoreDumps(p, keep);  // moved pages keep their advice; new ones need it
        std::memcpy(p, *block, had);
        (void)::munmap(*block, had);
    }
    *block = static_cast<std::uint8_t*>(p);
    return NO_ERROR;
}

USHORT DosRead(HFILE handle, void* buffer, ULONG count, ULONG* bytesRead) {
    auto* dest = static_cast<unsigned char*>(buffer);
    if (count >= PARALLEL_READ_MIN) {
        const off_t start = ::lseek(handle, 0, SEEK_CUR);
        if (start >= 0) return ParallelRead(handle, start, dest, count, bytesRead);
    }
    ULONG done = 0;
    while (done < count) {
        const ssize_t n = ::read(handle, dest + done, count - done);
        if (n > 0) {
            done += static_cast<ULONG>(n);
        } else if (n == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            *bytesRead = done;
            return ERROR_NO_DATA_NOW;
        } else if (errno != EINTR) {
            *bytesRead = done;
            return ERROR_READ_FAULT;
        }
    }
    *bytesRead = done;
    return NO_ERROR;
}

USHORT DosClose(HFILE handle) {
    return ::close(handle) == 0 ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

namespace {

volatile std::sig_atomic_t SelectWaits = 0;  // poll has been found unable to wait on a terminal

int SelectWait(pollfd (&fds)[2], int timeoutMs) {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int highest = -1;
    for (const pollfd& p : fds) {
        if (p.fd < 0 || p.fd >= FD_SETSIZE) continue;
        if ((p.events & POLLIN) != 0) FD_SET(p.fd, &readable);
        if ((p.events & POLLOUT) != 0) FD_SET(p.fd, &writable);
        if (p.fd > highest) highest = p.fd;
    }
    // Whole seconds apart: macOS refuses microseconds of a second or more (EINVAL), which would
    // read as a hang-up after every wait of a second, as a split escape sequence's is.
    timeval limit{};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
    const int selected =
        ::select(highest + 1, &readable, &writable, nullptr, timeoutMs < 0 ? nullptr : &limit);
    // select counts each set a descriptor is in; poll counts descriptors.
    int ready = 0;
    for (pollfd& p : fds) {
        p.revents = 0;
        if (selected <= 0 || p.fd < 0 || p.fd >= FD_SETSIZE) continue;
        if (FD_ISSET(p.fd, &readable)) p.revents |= POLLIN;
        if (FD_ISSET(p.fd, &writable)) p.revents |= POLLOUT;
        if (p.revents != 0) ++ready;
    }
    return selected <= 0 ? selected : ready;
}

}  // namespace

int WaitReady(pollfd (&fds)[2], int timeoutMs) {
    if (SelectWaits == 0) {
        const int ready = ::poll(fds, 2, timeoutMs);
        // POLLNVAL on a descriptor that is open: poll cannot wait on it, select can.
        if (ready <= 0 || (fds[0].revents & POLLNVAL) == 0 || ::fcntl(fds[0].fd, F_GETFD) < 0)
            return ready;
        SelectWaits = 1;
    }
    return SelectWait(fds, timeoutMs);
}

void UseSelectForWaits(bool on) {
    SelectWaits = on ? 1 : 0;
}

std::size_t WriteAll(HFILE handle, const void* bytes, std::size_t length, const WriteWake* wake) {
    const auto* src = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(handle, src + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        if (wake != nullptr && wake->Interrupted()) break;
        const short events =
            static_cast<short>(POLLOUT | (wake != nullptr ? wake->HandleEvents : 0));
        pollfd fds[2] = {{handle, events, 0}, {wake != nullptr ? wake->Fd : -1, POLLIN, 0}};
        if (WaitReady(fds, -1) < 0 && errno != EINTR) break;
    }
    return done;
}

USHORT DosWrite(HFILE handle, const void* text, ULONG length, ULONG* written) {
    *written = static_cast<ULONG>(WriteAll(handle, text, length, nullptr));
    return *written == length ? NO_ERROR : ERROR_ACCESS_DENIED;
}

bool IsTerminal(HFILE handle) {
    return ::isatty(handle) == 1;
}

}  // namespace sys
