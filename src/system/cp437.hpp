// Code page 437, the PC screen's character set: the glyph every cell byte shows, as a Unicode
// code point. Shared by every way the screen reaches a display.
#pragma once

namespace sys {

// Code page 437 as the PC screen drew it; 0x00 is a blank, 0xFF the no-break space.
inline constexpr char16_t CP437[257] =
    u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    u" !\"#$%&'()*+,-./0123456789:;<=>?"
    u"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    u"`abcdefghijklmnopqrstuvwxyz{|}~⌂"
    u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    u"áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    u"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(CP437[256] == 0, "the code page table has exactly 256 glyphs");

// Which of those glyphs are East Asian ambiguous width (EastAsianWidth.txt: A), one bit a byte,
// 32 to a word: 112 of them, drawn two cells wide by terminals set up for CJK.
inline constexpr unsigned long CP437_AMBIGUOUS[8] = {
    0xFF343AE8u, 0x00000000u, 0x00000000u, 0x00000000u,
    0x00A62526u, 0xFFFE39CFu, 0xBFFFFFFFu, 0x7DCFFFBFu,
};

constexpr bool IsAmbiguousGlyph(unsigned byte) {
    return (CP437_AMBIGUOUS[(byte >> 5) & 7] >> (byte & 31) & 1u) != 0;
}

}  // namespace sys
