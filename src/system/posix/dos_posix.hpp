// What the POSIX services share with the POSIX terminal (tty_posix.cpp): the one loop that writes
// a buffer whole.
#pragma once

#include <poll.h>

#include <cstddef>

#include "system/dos.hpp"

namespace sys {

// How a write to a full non-blocking handle can be given up instead of waiting for room.
struct WriteWake {
    int Fd;                 // also waited on: readable when Interrupted should be asked again
    bool (*Interrupted)();  // asked before every wait (async-signal-safe): true stops the write
    short HandleEvents;     // more of the handle's events that end a wait (POLLIN: keys typed)
};

// Waits as poll does on fds[0] and fds[1] (a descriptor of -1 is left out). Where poll cannot
// wait on a terminal (macOS answers POLLNVAL for /dev/tty) the waits use select from then on;
// revents then holds only POLLIN and POLLOUT. Async-signal-safe.
int WaitReady(pollfd (&fds)[2], int timeoutMs);

// Makes every wait use select, as where poll cannot wait on a terminal: for the tests.
void UseSelectForWaits(bool on);

// Writes all length bytes to handle, looping over partial writes and EINTR. When a non-blocking
// handle is full it asks wake (if given) whether to stop, else waits (WaitReady) for room or for
// wake's descriptor. Stops at the first failure. Returns the count written. Async-signal-safe
// when wake is.
std::size_t WriteAll(HFILE handle, const void* bytes, std::size_t length, const WriteWake* wake);

}  // namespace sys
