// Screens the renderer's tests share.
#include "support/screens.hpp"

#include <cstdint>

#include "system/vio.hpp"

namespace support {

// Prepares contents of the shared sys::Screen for drawing tests. Two fillers write its cells
// directly from the caller's random generator, so the same seed gives the same screen. The table
// of frame pairs goes mostly through the Vio calls instead, and its steps build on each other:
// First must run before Second, which changes the screen that First left.
void FillHostile(std::mt19937& rng, int attributes) {
    for (sys::Cell& c : sys::Screen.Cells) {
        // About one cell in four is forced to the escape byte; the others take a random byte,
        // which may be a control too.
        c.Char = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x1B : rng() & 0xFF);
        c.Attribute = static_cast<std::uint8_t>(
            attributes == 0 ? 0x1F : rng() % static_cast<unsigned>(attributes));
    }
}

void FillPage(std::mt19937& rng) {
    for (int row = 0; row < sys::SCREEN_ROWS; ++row) {
        // Row 0 gets attribute 0x2F and the rest 0x1F, while the characters are random throughout.
        for (int col = 0; col < sys::SCREEN_COLS; ++col) {
            sys::ScreenCell(static_cast<sys::USHORT>(row), static_cast<sys::USHORT>(col)) =
                sys::Cell{static_cast<std::uint8_t>(rng()),
                          row == 0 ? std::uint8_t{0x2F} : std::uint8_t{0x1F}};
        }
    }
}

namespace {

// Passes the character together with its right-half marker, so the pair fills col and col + 1; col
// can be at most the last column but one.
void Wide(char32_t c, sys::USHORT col) {
    const char32_t text[2] = {c, sys::RIGHT_HALF};
    sys::VioWrtText(text, 2, TEXT_ROW, col, 0);
}

void Byte(char c, sys::USHORT col) {
    sys::VioWrtCharStr(&c, 1, TEXT_ROW, col, 0);
}

}  // namespace

// Built on the first call and kept, so the returned reference stays valid. The lambdas capture
// nothing, which is what lets them convert to the plain function pointers in TextFrames.
const std::vector<TextFrames>& TextFramePairs() {
    static const std::vector<TextFrames> pairs = {
        {"a pair appears", [] {}, [] { Wide(U'中', 10); }},
        {"a byte over the left half", [] { Wide(U'中', 10); }, [] { Byte('x', 10); }},
        {"a byte over the right half", [] { Wide(U'中', 10); }, [] { Byte('x', 11); }},
        {"the pair moves right", [] { Wide(U'中', 10); }, [] { Wide(U'中', 11); }},
        {"the pair moves left", [] { Wide(U'中', 11); }, [] { Wide(U'中', 10); }},
        {"another pair in its place", [] { Wide(U'中', 10); }, [] { Wide(U'文', 10); }},
        {"narrow text becomes a pair",
         [] {
             const char32_t e = U'é';
             sys::VioWrtText(&e, 1, TEXT_ROW, 10, 0);
         },
         [] { Wide(U'中', 10); }},
        {"pairs side by side", [] {},
         [] {
             // Five pairs, starting at columns 10, 12, 14, 16 and 18.
             for (sys::USHORT c = 10; c < 20; c += 2)
                 Wide(U'中', c);
         }},
        {"half of a row of pairs changes",
         [] {
             for (sys::USHORT c = 10; c < 20; c += 2)
                 Wide(U'中', c);
         },
         [] {
             // Starts at 11 and 15, out of step with the pairs beneath: the one at 11 covers the
             // right half of the pair at 10 and the left half of the pair at 12.
             for (sys::USHORT c = 11; c < 19; c += 4)
                 Wide(U'文', c);
         }},
        {"a pair at the row's end", [] { Wide(U'中', 78); }, [] { Byte('x', 79); }},
        // Past the services, which never change a right half alone: it is drawn with its character.
        {"only the right half changes", [] { Wide(U'中', 10); },
         [] { sys::ScreenCell(TEXT_ROW, 11).Char = 'z'; }},
        {"a pair in a new colour", [] { Wide(U'中', 10); },
         [] {
             const std::uint8_t red = 0x4E;
             // Colour first, character second: these blanks overwrite both cells, so in the other
             // order the pair would be gone.
             sys::VioWrtCharStrAtt("  ", 2, TEXT_ROW, 10, &red, 0);
             Wide(U'中', 10);
         }},
    };
    return pairs;
}

}  // namespace support
