// UTF-8, strictly: one character decoded at a time, one code point encoded. Used for the text of
// file names (the header, standard error) and for the glyphs the renderer sends.
#pragma once

#include <cstddef>

namespace sys {

constexpr std::size_t UTF8_MAX = 4;  // bytes of the longest character
constexpr char32_t LAST_CODE_POINT = 0x10FFFF;

// Decodes the character at the start of bytes[0, length): returns the bytes it takes (1 to 4),
// its code point in *codePoint, or 0 when they do not begin a well-formed character (a stray
// continuation byte, a lead byte without all its continuations, an overlong form, a surrogate,
// past U+10FFFF, 0xC0, 0xC1, 0xF5-0xFF). length 0 gives 0.
std::size_t DecodeUtf8(const char* bytes, std::size_t length, char32_t* codePoint);

// Writes the UTF-8 bytes of codePoint (at most U+10FFFF) to out; returns how many (1 to 4).
constexpr std::size_t EncodeUtf8(char32_t codePoint, char* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

}  // namespace sys
