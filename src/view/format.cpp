// Line and number formatting over the file image.
#include "view/format.hpp"

#include <algorithm>
#include <cstring>

#include "image/image.hpp"
#include "system/decimal.hpp"

namespace view {

// Renders sixteen bytes of the file image as one screen line in a single shared buffer, and sets
// decimal numbers for the header. FormatLine copies the raw bytes into the buffer first and then
// makes the hex groups from that copy. Each call overwrites the line before it, so a caller must
// draw the buffer before formatting the next.
const char HexDigits[17] = "0123456789ABCDEF";

namespace {

constexpr std::array<char, LINE_WIDTH> BlankLine() {
    std::array<char, LINE_WIDTH> line{};
    line.fill(' ');
    return line;
}

// Both digits of every byte value, so a line costs one look-up per byte.
struct HexPairTable {
    std::array<char, 512> Pairs;
};

constexpr HexPairTable MakeHexPairs() {
    HexPairTable t{};
    constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t b = 0; b < 256; ++b) {
        // Byte 0xA7 (167) has its 'A' at index 334 and its '7' at 335.
        t.Pairs[2 * b] = digits[b >> 4];
        t.Pairs[2 * b + 1] = digits[b & 15];
    }
    return t;
}

constexpr HexPairTable HEX_PAIRS = MakeHexPairs();

}  // namespace

FormatState Format{BlankLine()};

void ResetFormat() {
    Format.LineBuffer = BlankLine();
}

void PutHexWord(std::uint16_t value, char* destination) {
    destination[0] = HexDigits[(value >> 12) & 15];
    destination[1] = HexDigits[(value >> 8) & 15];
    destination[2] = HexDigits[(value >> 4) & 15];
    destination[3] = HexDigits[value & 15];
}

void PutHexBytes(const char* source, std::size_t count, char* destination) {
    for (std::size_t i = 0; i < count; ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and index far outside the
        // table without this cast.
        const std::size_t b = static_cast<unsigned char>(source[i]);
        destination[2 * i] = HEX_PAIRS.Pairs[2 * b];
        destination[2 * i + 1] = HEX_PAIRS.Pairs[2 * b + 1];
    }
}

void FormatLine(std::uint64_t lineOffset, sys::ULONG fileSize) {
    char* line = Format.LineBuffer.data();
    // Tested before the offset is narrowed, so the cast loses nothing and fileSize - offset cannot
    // wrap.
    if (lineOffset > fileSize) {
        std::memset(line, ' ', LINE_WIDTH);
        return;
    }
    const auto offset = static_cast<sys::ULONG>(lineOffset);
    const std::size_t present = std::min<std::size_t>(LINE_BYTES, fileSize - offset);
    line[RAW_OPEN_POS] = '*';
    std::memcpy(line + RAW_POS, image::Image.FileImage + offset, present);
    std::memset(line + RAW_POS + present, ' ', LINE_BYTES - present);
    line[RAW_CLOSE_POS] = '*';
    PutHexWord(static_cast<std::uint16_t>(offset & 0xFFFF), line + OFFSET_LOW_POS);
    PutHexWord(static_cast<std::uint16_t>(offset >> 16), line + OFFSET_HIGH_POS);
    for (std::size_t g = 0; g < 4; ++g) {
        const std::size_t first = 4 * g;
        // With 6 bytes present the groups show 4, 2, 0 and 0; the comparison keeps the unsigned
        // subtraction from wrapping.
        const std::size_t shown = present > first ? std::min<std::size_t>(4, present - first) : 0;
        PutHexBytes(line + RAW_POS + first, shown, line + GROUP_POS[g]);
        // Clears the digits that a fuller line left here.
        std::memset(line + GROUP_POS[g] + 2 * shown, ' ', 2 * (4 - shown));
    }
}

void FormatDecimalField(std::uint32_t value, char* destination, std::size_t width) {
    std::memset(destination, ' ', width);
    char digits[sys::DECIMAL_DIGITS_MAX];
    const std::size_t count = sys::DecimalDigits(value, digits);
    // Must come before width - count, which would wrap: in 4 positions 42 gets two blanks before
    // it, 12345 becomes "****".
    if (count > width) {
        std::memset(destination, '*', width);
        return;
    }
    std::memcpy(destination + width - count, digits, count);
}

}  // namespace view
