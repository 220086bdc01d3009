// The viewer: the header, the page on the screen, and the key loop that pages with PgUp and PgDn
// until ESC.
#pragma once

#include <array>
#include <cstdint>

#include "system/keys.hpp"
#include "view/format.hpp"

namespace view {

constexpr sys::ULONG PAGE_BYTES = 384;
constexpr sys::ULONG LINES_PER_PAGE = 24;
static_assert(PAGE_BYTES == LINES_PER_PAGE * LINE_BYTES, "a page is 24 lines of 16 bytes");

// The header's fields.
constexpr std::size_t NAME_POS = 9;
constexpr std::size_t NAME_WIDTH = 33;
constexpr std::size_t LEGEND_POS = NAME_POS + NAME_WIDTH;  // "<PgUp> <PgDn> <ESC>"
constexpr std::size_t PAGE_POS = 67;                       // the page on the screen
constexpr std::size_t LAST_PAGE_POS = 75;                  // the last page
constexpr std::size_t PAGE_FIELD_WIDTH = 4;
static_assert(LAST_PAGE_POS + PAGE_FIELD_WIDTH < LINE_WIDTH, "the header's last position is blank");

// A blank bright white on blue: every row but the header.
constexpr std::uint8_t ClearCell[2] = {' ', 0x1F};
// Bright white on green: the header.
constexpr std::uint8_t HeaderAttribute = 0x2F;

// The keys, as the character code in the low byte and the scan code in the high byte.
constexpr std::uint16_t PGUP_KEYS[2] = {0x4900, 0x49E0};
constexpr std::uint16_t PGDN_KEYS[2] = {0x5100, 0x51E0};

struct ViewerState {
    std::array<char, LINE_WIDTH> HeaderLine;  // the header's text; fields written in place
    // Where the screen shows text: the name field as characters, a two-cell one followed by
    // sys::RIGHT_HALF, blanks behind; the name field of HeaderLine then stays blank
    std::array<char32_t, NAME_WIDTH> NameText;
    bool NameIsText;          // the header's name is NameText, not the name's bytes in HeaderLine
    bool NameWide;            // NameText is laid out for a terminal that draws East Asian
                              // ambiguous-width characters two cells wide
    sys::ULONG PageStart;     // offset of the page's first byte; a multiple of 384
    sys::ULONG LastPage;      // the number of the last page, FileSize div 384
    sys::KBDKEYINFO KeyInfo;  // the last keystroke
};

extern ViewerState Viewer;

// Back to the header template, no name and page 0.
void ResetViewer();

// Draws the header and the 24 lines of the page at PageStart.
void DrawPage();

// Shows the file from page 0 and pages until ESC (or the keyboard's end).
void RunViewer();

}  // namespace view
