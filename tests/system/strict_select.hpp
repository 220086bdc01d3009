// The stand-in for select that refuses limits as macOS does (strict_select.cpp).
#pragma once

#include <atomic>

namespace support {

// Calls of select since the program started.
extern std::atomic<int> StrictSelectCalls;

}  // namespace support
