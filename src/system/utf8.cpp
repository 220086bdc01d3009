// The strict UTF-8 decoder.
#include "system/utf8.hpp"

#include <cstdint>

namespace sys {

// Lets the lead byte fix the length, the first payload bits and the smallest value allowed, then
// adds six bits per continuation byte; *codePoint is written only on success.
std::size_t DecodeUtf8(const char* bytes, std::size_t length, char32_t* codePoint) {
    if (length == 0) return 0;
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t least = 0;  // the smallest code point this length may carry: below is overlong
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        cp = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        cp = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        cp = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past length.
    if (length < need) return 0;
    for (std::size_t i = 1; i < need; ++i) {
        const auto next = static_cast<std::uint8_t>(bytes[i]);
        if ((next & 0xC0) != 0x80) return 0;
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        cp = cp << 6 | (next & 0x3Fu);
    }
    // The lead ranges alone let through E0 80 80 (0, below 0x800) and F4 90 80 80 (0x110000).
    if (cp < least || cp > LAST_CODE_POINT || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *codePoint = cp;
    return need;
}

}  // namespace sys
