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

}  // namespace

void ResetImage() {
    Image = ImageState{0, nullptr, {sys::DosChgFilePtr, sys::DosRead, sys::DosClose}};
}

std::uint8_t LoadFileImage() {
    const sys::HFILE handle = startup::Startup.FileHandle;
    const FilePort& port = Image.Port;
    sys::ULONG position = 0;
    if (port.Seek(handle, 0, sys::FILE_END, &position) != sys::NO_ERROR) return Fail();
    Image.FileSize = position;
    if (port.Seek(handle, 0, sys::FILE_BEGIN, &position) != sys::NO_ERROR) return Fail();

    if (sys::DosAllocHuge(std::uint64_t{Image.FileSize} + SLACK_BYTES, &Image.FileImage) !=
        sys::NO_ERROR) {
        return Fail();
    }

    // One pass, straight into the image. The block is zeroed, so whatever the file fails to
    // fill, and the slack, reads as zero.
    sys::ULONG loaded = 0;
    while (loaded < Image.FileSize) {
        const sys::ULONG want = std::min(READ_CHUNK, Image.FileSize - loaded);
        sys::ULONG got = 0;
        if (port.Read(handle, Image.FileImage + loaded, want, &got) != sys::NO_ERROR) {
            return Fail();
        }
        loaded += got;
        if (got < want) break;  // the file got shorter since it was measured
    }
    Image.FileSize = loaded;
    port.Close(handle);
    startup::Startup.FileHandle = sys::NO_HANDLE;
    return startup::STAGE_OK;
}

}  // namespace image
