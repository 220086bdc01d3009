// Keystrokes: the record the keyboard service fills, the PC codes it uses, and the decoder that
// turns terminal input bytes into one keystroke at a time. The decoder is pure: the caller owns
// the waiting, and tells it whether more bytes may still come.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/dos.hpp"

namespace sys {

struct KBDKEYINFO {
    std::uint8_t chChar;     // character code; 0x00 or 0xE0 for keys that have none
    std::uint8_t chScan;     // PC scan code of the key
    std::uint8_t fbStatus;   // always 0x40 here: a final character
    std::uint8_t bNlsShift;  // unused, 0
    USHORT fsState;          // shift state; unused, 0
    ULONG time;              // milliseconds of a monotonic clock when the key was decoded
};

constexpr std::uint8_t KEY_ESC = 0x1B;
constexpr std::uint8_t EXTENDED = 0xE0;  // character code of the grey cursor-block keys

// PC scan codes of the keys a terminal can send.
constexpr std::uint8_t SCAN_ESC = 0x01;
constexpr std::uint8_t SCAN_TAB = 0x0F;
constexpr std::uint8_t SCAN_ENTER = 0x1C;
constexpr std::uint8_t SCAN_F1 = 0x3B;  // F1-F10 are consecutive
constexpr std::uint8_t SCAN_HOME = 0x47;
constexpr std::uint8_t SCAN_UP = 0x48;
constexpr std::uint8_t SCAN_PGUP = 0x49;
constexpr std::uint8_t SCAN_LEFT = 0x4B;
constexpr std::uint8_t SCAN_RIGHT = 0x4D;
constexpr std::uint8_t SCAN_END = 0x4F;
constexpr std::uint8_t SCAN_DOWN = 0x50;
constexpr std::uint8_t SCAN_PGDN = 0x51;
constexpr std::uint8_t SCAN_INSERT = 0x52;
constexpr std::uint8_t SCAN_DELETE = 0x53;
constexpr std::uint8_t SCAN_CTRL_PGDN = 0x76;
constexpr std::uint8_t SCAN_CTRL_PGUP = 0x84;
constexpr std::uint8_t SCAN_F11 = 0x85;
constexpr std::uint8_t SCAN_F12 = 0x86;
constexpr std::uint8_t SCAN_ALT_PGUP = 0x99;
constexpr std::uint8_t SCAN_ALT_PGDN = 0xA1;
constexpr std::uint8_t SCAN_NONE = 0x00;  // a sequence or character with no PC key of its own

// The longest escape sequence taken as one key; longer input is cut there, so a hostile stream
// can never grow a buffer.
constexpr std::size_t KEY_SEQUENCE_MAX = 64;

// Decodes the keystroke at the start of bytes[0, count) into *key and returns how many bytes it
// used (at least 1, at most KEY_SEQUENCE_MAX). Returns 0, leaving *key alone, only when
// moreMayFollow is set and the bytes are an unfinished sequence (or a lone ESC, or ESC ESC whose
// next byte decides), or count is 0. With moreMayFollow clear an unfinished sequence is one
// unknown key, and a lone ESC is ESC. ESC followed by ESC is ESC (one byte used) unless '[' or 'O'
// follows the second ESC at once, which makes the three an Alt-prefixed sequence.
std::size_t DecodeKey(const std::uint8_t* bytes, std::size_t count, bool moreMayFollow,
                      KBDKEYINFO* key);

}  // namespace sys
