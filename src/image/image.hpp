// The file image: the whole file in memory, read once at start, with 16 bytes of slack behind it
// so that every line that starts inside the file (or exactly at its end) can be read whole.
#pragma once

#include <cstdint>

#include "system/dos.hpp"

namespace image {

constexpr sys::ULONG SLACK_BYTES = 16;
// Reads go straight into the image in chunks this large, each shared out by the read service
// among a few threads.
constexpr sys::ULONG READ_CHUNK = 1u << 30;

// The file services the loader goes through: the system's, or a test's that fail or come up
// short on purpose.
struct FilePort {
    sys::USHORT (*Seek)(sys::HFILE handle, sys::LONG distance, sys::USHORT method,
                        sys::ULONG* newPosition);
    sys::USHORT (*Read)(sys::HFILE handle, void* buffer, sys::ULONG count, sys::ULONG* bytesRead);
    sys::USHORT (*Close)(sys::HFILE handle);
};

struct ImageState {
    sys::ULONG FileSize;      // bytes of the file in the image
    std::uint8_t* FileImage;  // FileSize + SLACK_BYTES bytes; zero wherever no file byte is
    FilePort Port;            // how the file is reached
};

extern ImageState Image;

// Forgets the image (without freeing it: it lives until the process ends) and goes back to the
// system's file services.
void ResetImage();

// Measures the open file, allocates the image, reads the file into it and closes the file.
// A file whose size is 0 or cannot be measured (procfs) is read to its end, the image growing as
// it fills; a read there that would wait for more (ERROR_NO_DATA_NOW) is its end. A file of 2^32
// bytes or more (measured, or met while reading to the end), memory that cannot be had or a failed
// read is reported as the load error on standard error. A file that turns out shorter than measured
// leaves FileSize at the bytes read, and the image's pages past them are given back. STAGE_OK or
// STAGE_FAILED.
std::uint8_t LoadFileImage();

}  // namespace image
