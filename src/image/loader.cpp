// Loading the file image.
#include <algorithm>

#include "image/image.hpp"
#include "startup/startup.hpp"

namespace image {

ImageState Image{0, nullptr, {sys::DosChgFilePtr, sys::DosRead, sys::DosClose}};

namespace {

constexpr char LOAD_ERROR_MESSAGE[] = "Load error on file name : ";

std::uint8_t Fail() {
    startup::ReportWithName(LOAD_ERROR_MESSAGE);
    Image.Port.Close(startup::Startup.FileHandle);
    startup::Startup.FileHandle = sys::NO_HANDLE;
    return startup::STAGE_FAILED;
}

// The image holds at most this many bytes of the file: its size and every offset are 32 bits.
constexpr std::uint64_t FILE_LIMIT = 0xFFFFFFFFu;
// A file that cannot be measured starts in a block this large, which doubles as it fills.
constexpr std::uint64_t FIRST_BLOCK = std::uint64_t{1} << 16;

// Reads into the image from loaded on, up to room bytes, in chunks; *loaded grows by what
// arrived. *ended is set when a read came up short: the end of the file. Where nothingMoreEnds,
// a read that would have to wait for more (ERROR_NO_DATA_NOW) ends the file too: a file of no size
// may be one that never ends, whose reads would otherwise wait for ever.
bool ReadInto(std::uint64_t* loaded, std::uint64_t room, bool* ended, bool nothingMoreEnds) {
    const FilePort& port = Image.Port;
    *ended = false;
    while (room > 0) {
        const auto want = static_cast<sys::ULONG>(std::min<std::uint64_t>(READ_CHUNK, room));
        sys::ULONG got = 0;
        const sys::USHORT rc =
            port.Read(startup::Startup.FileHandle, Image.FileImage + *loaded, want, &got);
        if (rc == sys::ERROR_NO_DATA_NOW && nothingMoreEnds) {
            *loaded += got;
            *ended = true;
            return true;
        }
        if (rc != sys::NO_ERROR) return false;
        *loaded += got;
        room -= got;
        if (got < want) {
            *ended = true;
            return true;
        }
    }
    return true;
}

// Reads a file that said it has no size, or could not say, to its end: the block grows as the
// file fills it, up to the limit; a file past the limit is the load error.
bool ReadToEnd(std::uint64_t* loaded, std::uint64_t* capacity) {
    *capacity = FIRST_BLOCK + SLACK_BYTES;
    if (sys::DosAllocHuge(*capacity, &Image.FileImage) != sys::NO_ERROR) return false;
    for (;;) {
        bool ended = false;
        if (!ReadInto(loaded, *capacity - SLACK_BYTES - *loaded, &ended, true)) return false;
        if (ended) return true;
        const std::uint64_t held = *capacity - SLACK_BYTES;
        if (held == FILE_LIMIT) {
            // Full at the limit: one byte more and the file does not fit.
            std::uint8_t probe = 0;
            sys::ULONG got = 0;
            const sys::USHORT rc = Image.Port.Read(startup::Startup.FileHandle, &probe, 1, &got);
            return (rc == sys::NO_ERROR || rc == sys::ERROR_NO_DATA_NOW) && got == 0;
        }
        const std::uint64_t grown = std::min(2 * held, FILE_LIMIT) + SLACK_BYTES;
        if (sys::DosReallocHuge(grown, &Image.FileImage, *capacity) != sys::NO_ERROR) return false;
        *capacity = grown;
    }
}

}  // namespace

void ResetImage() {
    Image = ImageState{0, nullptr, {sys::DosChgFilePtr, sys::DosRead, sys::DosClose}};
}

std::uint8_t LoadFileImage() {
    const sys::HFILE handle = startup::Startup.FileHandle;
    const FilePort& port = Image.Port;
    sys::ULONG position = 0;
    const sys::USHORT measured = port.Seek(handle, 0, sys::FILE_END, &position);
    if (measured == sys::ERROR_FILE_TOO_LARGE) return Fail();

    // One pass, straight into the image. The block is zeroed, so the slack reads as zero.
    std::uint64_t loaded = 0;
    std::uint64_t capacity = 0;
    if (measured == sys::NO_ERROR && position > 0) {
        capacity = std::uint64_t{position} + SLACK_BYTES;
        if (port.Seek(handle, 0, sys::FILE_BEGIN, &position) != sys::NO_ERROR) return Fail();
        if (sys::DosAllocHuge(capacity, &Image.FileImage) != sys::NO_ERROR) return Fail();
        bool ended = false;
        if (!ReadInto(&loaded, capacity - SLACK_BYTES, &ended, false)) return Fail();
    } else if (!ReadToEnd(&loaded, &capacity)) {
        // Size 0 (procfs, an empty file) or none at all: the position has not moved from 0.
        return Fail();
    }
    // A file that got shorter than measured, or the room a file read to its end did not need:
    // the pages past it go back, so the memory held follows what was read.
    if (loaded + SLACK_BYTES < capacity) {
        (void)sys::DosReallocHuge(loaded + SLACK_BYTES, &Image.FileImage, capacity);
    }
    Image.FileSize = static_cast<sys::ULONG>(loaded);
    port.Close(handle);
    startup::Startup.FileHandle = sys::NO_HANDLE;
    return startup::STAGE_OK;
}

}  // namespace image
