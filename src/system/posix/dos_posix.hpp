// What the POSIX services share with the POSIX terminal (tty_posix.cpp): the one loop that writes
// a buffer whole.
#pragma once

#include <cstddef>

#include "system/dos.hpp"

namespace sys {

// How a write to a full non-blocking handle can be given up instead of waiting for room.
struct WriteWake {
    int Fd;                 // also waited on: readable when Interrupted should be asked again
    bool (*Interrupted)();  // asked before every wait (async-signal-safe): true stops the write
};

// Writes all length bytes to handle, looping over partial writes and EINTR. When a non-blocking
// handle is full it asks wake (if given) whether to stop, else waits with poll for room or for
// wake's descriptor. Stops at the first failure. Returns the count written. Async-signal-safe
// when wake is.
std::size_t WriteAll(HFILE handle, const void* bytes, std::size_t length, const WriteWake* wake);

}  // namespace sys
