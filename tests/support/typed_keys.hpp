// The bytes a VT terminal sends for the keys the tests press, typed into the in-memory terminal
// or onto a pty.
#pragma once

namespace support {

inline constexpr char PGDN[] = "\x1b[6~";
inline constexpr char PGUP[] = "\x1b[5~";
inline constexpr char ESC[] = "\x1b";

}  // namespace support
