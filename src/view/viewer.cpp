// The header, the page and the key loop.
#include "view/viewer.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "image/image.hpp"
#include "startup/startup.hpp"
#include "system/compose.hpp"
#include "system/render.hpp"
#include "system/tty.hpp"
#include "system/utf8.hpp"
#include "system/vio.hpp"
#include "system/width.hpp"

namespace view {

namespace {

constexpr sys::USHORT VIDEO = 0;
constexpr sys::USHORT KEYBOARD = 0;
constexpr sys::USHORT BEEP_HZ = 1000;
constexpr sys::USHORT BEEP_MS = 200;
constexpr sys::USHORT WHOLE = 0xFFFF;  // to the screen's edge
// Stands for a byte of the name that is not part of a well-formed character: past U+10FFFF, it
// has no width and composes with nothing.
constexpr char32_t NOT_A_CHARACTER = 0xFFFFFFFF;

constexpr std::array<char, LINE_WIDTH> HeaderTemplate() {
    std::array<char, LINE_WIDTH> h{};
    h.fill(' ');
    const auto put = [&h](std::size_t at, std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            h[at + i] = text[i];
    };
    put(0, "TARVOLE:");
    put(LEGEND_POS, "<PgUp> <PgDn> <ESC>");
    put(PAGE_POS - 5, "Page ");
    put(PAGE_POS + PAGE_FIELD_WIDTH, " of ");
    return h;
}

bool Is(std::uint16_t key, const std::uint16_t (&codes)[2]) {
    return key == codes[0] || key == codes[1];
}

void Beep() {
    sys::DosBeep(BEEP_HZ, BEEP_MS);
}

// The name decoded as UTF-8 into the name field's cells, once. A character with the combining
// marks after it becomes the precomposed character where Unicode has one (macOS keeps names
// decomposed). Then each shows as sys::NameWidth says, for the terminal's widths: a character of
// one cell as itself; one of two cells takes two when both are left in the field, and ends the
// name when only one is (never half of one); a control, a format character, a combining or
// zero-width character left over and every byte that is not part of a well-formed character show
// as '?'. A terminal that draws ambiguous-width characters wide (é, ü, Cyrillic) draws them over
// two cells, so there they take two: else the move to the next cell lands on the right half.
void SetNameText() {
    Viewer.NameWide = sys::Terminal.AmbiguousWide;
    Viewer.NameText.fill(U' ');
    const char* name = startup::Startup.FileNameBuffer.data();
    const std::size_t length = startup::Startup.FileNameLength;
    std::array<char32_t, startup::FILE_NAME_LIMIT> text{};
    std::size_t count = 0;
    for (std::size_t at = 0; at < length;) {
        char32_t c = NOT_A_CHARACTER;
        const std::size_t used = sys::DecodeUtf8(name + at, length - at, &c);
        text[count++] = used == 0 ? NOT_A_CHARACTER : c;
        at += used == 0 ? 1 : used;
    }
    count = sys::ComposeCanonical(text.data(), count);
    std::size_t cell = 0;
    for (std::size_t i = 0; i < count && cell < NAME_WIDTH; ++i) {
        const char32_t c = text[i];
        const int width = sys::NameWidth(c, Viewer.NameWide);
        if (width == 2) {
            if (cell + 2 > NAME_WIDTH) break;
            Viewer.NameText[cell++] = c;
            Viewer.NameText[cell++] = sys::RIGHT_HALF;
        } else {
            Viewer.NameText[cell++] = width == 1 ? c : U'?';
        }
    }
}

// The terminal's widths were measured again since the name was laid out (a late answer).
bool NameLaidOutForOtherWidths() {
    return Viewer.NameIsText && Viewer.NameWide != sys::Terminal.AmbiguousWide;
}

}  // namespace

ViewerState Viewer{HeaderTemplate(), {}, false, false, 0, 0, {}};

void ResetViewer() {
    Viewer = ViewerState{HeaderTemplate(), {}, false, false, 0, 0, {}};
}

void DrawPage() {
    FormatDecimalField(Viewer.PageStart / PAGE_BYTES, &Viewer.HeaderLine[PAGE_POS],
                       PAGE_FIELD_WIDTH);
    if (NameLaidOutForOtherWidths()) SetNameText();
    sys::VioWrtCharStrAtt(Viewer.HeaderLine.data(), LINE_WIDTH, 0, 0, &HeaderAttribute, VIDEO);
    if (Viewer.NameIsText) sys::VioWrtText(Viewer.NameText.data(), NAME_WIDTH, 0, NAME_POS, VIDEO);
    const sys::ULONG fileSize = image::Image.FileSize;
    for (sys::USHORT i = 0; i < LINES_PER_PAGE; ++i) {
        // In 64 bits: the last page of a file near 4 GiB reaches past 2^32.
        FormatLine(std::uint64_t{Viewer.PageStart} + std::uint64_t{LINE_BYTES} * i, fileSize);
        // Column 1, as the screen was laid out: the line's last blank wraps to the next row's
        // first cell, and the last row's is dropped at the screen's end.
        sys::VioWrtCharStr(Format.LineBuffer.data(), LINE_WIDTH, static_cast<sys::USHORT>(i + 1), 1,
                           VIDEO);
    }
}

void RunViewer() {
    sys::USHORT codePage = 0;
    sys::VioGetCp(0, &codePage, VIDEO);
    Viewer.NameIsText = codePage == sys::CODE_PAGE_UTF8;
    if (Viewer.NameIsText) {
        SetNameText();
    } else {
        // Bytes, as the rest of the screen: the renderer shows printable ASCII and '.' for the
        // rest, where a terminal without UTF-8 could take any other byte for a control.
        const std::size_t nameLength =
            std::min<std::size_t>(startup::Startup.FileNameLength, NAME_WIDTH);
        std::memcpy(&Viewer.HeaderLine[NAME_POS], startup::Startup.FileNameBuffer.data(),
                    nameLength);
    }
    Viewer.LastPage = image::Image.FileSize / PAGE_BYTES;
    FormatDecimalField(Viewer.LastPage, &Viewer.HeaderLine[LAST_PAGE_POS], PAGE_FIELD_WIDTH);
    sys::VioScrollUp(0, 0, WHOLE, WHOLE, WHOLE, ClearCell, VIDEO);
    Viewer.PageStart = 0;
    DrawPage();

    for (;;) {
        sys::KbdCharIn(&Viewer.KeyInfo, 0, KEYBOARD);
        if (Viewer.KeyInfo.chChar == sys::KEY_ESC) return;
        const auto key =
            static_cast<std::uint16_t>(Viewer.KeyInfo.chScan << 8 | Viewer.KeyInfo.chChar);
        if (Is(key, PGUP_KEYS)) {
            if (Viewer.PageStart == 0) {
                Beep();
            } else {
                Viewer.PageStart -= PAGE_BYTES;
                DrawPage();
            }
        } else if (Is(key, PGDN_KEYS)) {
            if (std::uint64_t{Viewer.PageStart} + PAGE_BYTES > image::Image.FileSize) {
                Beep();
            } else {
                Viewer.PageStart += PAGE_BYTES;
                DrawPage();
            }
        } else if (NameLaidOutForOtherWidths()) {
            DrawPage();  // the terminal's late answer: its widths are not those the name has
        }
    }
}

}  // namespace view
