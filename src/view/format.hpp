// Line and number formatting: one 16-byte line of the file image rendered into the 80-character
// LineBuffer, and the hex and decimal fields that the line and the header are built from.
#pragma once

#include <array>
#include <cstdint>

#include "system/dos.hpp"

namespace view {

constexpr sys::ULONG LINE_BYTES = 16;
constexpr std::size_t LINE_WIDTH = 80;

// Where things go in the LineBuffer; every other position is a blank and is never written.
constexpr std::size_t OFFSET_HIGH_POS = 4;                   // high 16 bits of the offset
constexpr std::size_t OFFSET_LOW_POS = OFFSET_HIGH_POS + 4;  // low 16 bits
constexpr std::size_t GROUP_POS[4] = {16, 25, 37, 46};       // four bytes each, as hex pairs
constexpr std::size_t RAW_OPEN_POS = 59;                     // '*'
constexpr std::size_t RAW_POS = RAW_OPEN_POS + 1;            // the 16 bytes themselves
constexpr std::size_t RAW_CLOSE_POS = RAW_POS + LINE_BYTES;  // '*'
static_assert(OFFSET_LOW_POS + 4 <= GROUP_POS[0], "the offset ends before the first group");
static_assert(GROUP_POS[0] + 8 < GROUP_POS[1] && GROUP_POS[1] + 8 < GROUP_POS[2] &&
                  GROUP_POS[2] + 8 < GROUP_POS[3] && GROUP_POS[3] + 8 < RAW_OPEN_POS,
              "the hex groups do not overlap each other or the raw column");
static_assert(RAW_CLOSE_POS + 1 < LINE_WIDTH, "the raw column fits, the last position blank");

struct FormatState {
    std::array<char, LINE_WIDTH> LineBuffer;  // the text of one screen line
};

extern FormatState Format;

extern const char HexDigits[17];  // "0123456789ABCDEF"

// Back to a LineBuffer of blanks.
void ResetFormat();

// Fills the LineBuffer for the line at lineOffset of the file image. A line past fileSize is all
// blanks; in a line that reaches past it, the missing bytes are blanks in the hex groups and the
// raw column, so the line at exactly fileSize shows its offset and the two asterisks.
void FormatLine(std::uint64_t lineOffset, sys::ULONG fileSize);

// Writes value as 4 upper-case hex digits, most significant first.
void PutHexWord(std::uint16_t value, char* destination);

// Writes each of count bytes as 2 hex digits, high nibble first, one pair behind the other.
void PutHexBytes(const char* source, std::size_t count, char* destination);

// Writes value right-aligned in a field of width positions, blanks before it; a value with more
// digits than the field shows as width asterisks.
void FormatDecimalField(std::uint32_t value, char* destination, std::size_t width);

}  // namespace view
