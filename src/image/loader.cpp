// Loading the file image.
#include <algorithm>

#include "image/image.hpp"
#include "startup/startup.hpp"

namespace image {

ImageState Image;

namespace {

constexpr char LOAD_ERROR_MESSAGE[] = "Load error on file name : ";

std::uint8_t Fail() {
    startup::ReportWithName(LOAD_ERROR_MESSAGE);
    sys::DosClose(startup::Startup.FileHandle);
    startup::Startup.FileHandle = sys::NO_HANDLE;
    return startup::STAGE_FAILED;
}

}  // namespace

void ResetImage() {
    Image = ImageState{};
}

std::uint8_t LoadFileImage() {
    const sys::HFILE handle = startup::Startup.FileHandle;
    sys::ULONG position = 0;
    if (sys::DosChgFilePtr(handle, 0, sys::FILE_END, &position) != sys::NO_ERROR) return Fail();
    Image.FileSize = position;
    if (sys::DosChgFilePtr(handle, 0, sys::FILE_BEGIN, &position) != sys::NO_ERROR) return Fail();

    const auto segments = static_cast<sys::USHORT>(Image.FileSize >> 16);
    Image.LastSegmentSize = (Image.FileSize & 0xFFFF) + SLACK_BYTES;
    if (sys::DosAllocHuge(segments, Image.LastSegmentSize, &Image.FileImage, 0, 0) !=
        sys::NO_ERROR) {
        return Fail();
    }
    sys::USHORT shift = 0;
    sys::DosGetHugeShift(&shift);
    Image.SelectorIncrement = sys::ULONG{1} << shift;

    // One pass, straight into the image. The block is zeroed, so whatever the file fails to
    // fill, and the slack, reads as zero.
    sys::ULONG loaded = 0;
    while (loaded < Image.FileSize) {
        const sys::ULONG want = std::min(READ_CHUNK, Image.FileSize - loaded);
        if (sys::DosRead(handle, Image.FileImage + loaded, want, &Image.ReadCount) !=
            sys::NO_ERROR) {
            return Fail();
        }
        loaded += Image.ReadCount;
        if (Image.ReadCount < want) break;  // the file got shorter since it was measured
    }
    Image.FileSize = loaded;
    sys::DosClose(handle);
    startup::Startup.FileHandle = sys::NO_HANDLE;
    return startup::STAGE_OK;
}

}  // namespace image
