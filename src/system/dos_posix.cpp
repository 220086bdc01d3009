// POSIX behind the file, memory and write services.
#include "system/dos_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace sys {

namespace {

// Huge pages are 2 MiB on the machines we care about; only whole ones inside the block are
// advised, so the block's tail never costs a huge page it does not fill.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// A read this large is split over several threads: one core cannot both fault in fresh pages and
// copy into them at the speed of memory. Smaller reads are not worth the threads' start.
constexpr ULONG PARALLEL_READ_MIN = 64u << 20;
constexpr unsigned PARALLEL_READ_THREADS_MAX = 8;
constexpr std::size_t STRIPE_ALIGN = HUGE_PAGE;

// Reads [offset, offset + count) with pread until done, the end of the file, or an error.
struct Stripe {
    unsigned char* Dest;
    off_t Offset;
    std::size_t Count;
    std::size_t Done;
    bool Failed;
};

void ReadStripe(int fd, Stripe* s) {
    while (s->Done < s->Count) {
        const ssize_t n = ::pread(fd, s->Dest + s->Done, s->Count - s->Done,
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

// As a sequential read of count bytes from the current position, in stripes read side by side.
// Only the bytes up to the first stripe that came up short count (the file got shorter); the
// rest is zeroed again, and the file pointer ends behind what counts.
USHORT ParallelRead(HFILE handle, off_t start, unsigned char* dest, ULONG count, ULONG* bytesRead) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::min(
        {cores, PARALLEL_READ_THREADS_MAX, static_cast<unsigned>(count / (PARALLEL_READ_MIN / 2))});
    std::size_t stripe = (count + threads - 1) / threads;
    stripe = (stripe + STRIPE_ALIGN - 1) / STRIPE_ALIGN * STRIPE_ALIGN;
    std::vector<Stripe> stripes;
    for (std::size_t at = 0; at < count; at += stripe) {
        stripes.push_back(Stripe{dest + at, start + static_cast<off_t>(at),
                                 std::min<std::size_t>(stripe, count - at), 0, false});
    }
    std::vector<std::thread> helpers;
    std::size_t next = 1;  // stripe 0 is this thread's
    for (; next < stripes.size(); ++next) {
        try {
            helpers.emplace_back(ReadStripe, handle, &stripes[next]);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: this thread reads the rest
        }
    }
    ReadStripe(handle, &stripes[0]);
    for (std::size_t k = next; k < stripes.size(); ++k)
        ReadStripe(handle, &stripes[k]);
    for (std::thread& t : helpers)
        t.join();

    std::size_t total = 0;
    bool failed = false;
    for (const Stripe& s : stripes) {
        failed = failed || s.Failed;
        total += s.Done;
        if (s.Done < s.Count) break;
    }
    if (total < count) std::memset(dest + total, 0, count - total);
    (void)::lseek(handle, start + static_cast<off_t>(total), SEEK_SET);
    *bytesRead = static_cast<ULONG>(total);
    return failed ? ERROR_READ_FAULT : NO_ERROR;
}

}  // namespace

USHORT DosOpen(const char* name, HFILE* handle, USHORT* action, ULONG size, USHORT attribute,
               USHORT openFlag, USHORT openMode, ULONG reserved) {
    // Only the values the program passes are supported; anything else is a caller's mistake.
    if (size != 0 || attribute != 0 || openFlag != FILE_OPEN || reserved != 0 ||
        (openMode & 0x0007) != OPEN_ACCESS_READONLY) {
        return ERROR_INVALID_PARAMETER;
    }
    // O_NONBLOCK so that a FIFO or a device cannot hold the open; the type is checked before any
    // read, and only measurable files go on.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_OPEN_FAILED;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        return ERROR_ACCESS_DENIED;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
#ifdef MADV_DONTDUMP
    // A core dump is for the program's state; the file's bytes would make it as large as the file.
    (void)::madvise(p, bytes, MADV_DONTDUMP);
#endif
#ifdef MADV_HUGEPAGE
    auto* base = static_cast<std::uint8_t*>(p);
    const std::size_t misalign = reinterpret_cast<std::uintptr_t>(p) % HUGE_PAGE;
    const std::size_t lead = misalign == 0 ? 0 : HUGE_PAGE - misalign;
    if (bytes > lead + HUGE_PAGE) {
        const std::size_t whole = (bytes - lead) / HUGE_PAGE * HUGE_PAGE;
        (void)::madvise(base + lead, whole, MADV_HUGEPAGE);  // advice: the load works without
    }
#endif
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
        pollfd fds[2] = {{handle, POLLOUT, 0}, {wake != nullptr ? wake->Fd : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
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
