// The first page as text.
#include "support/first_page.hpp"

#include "support/fake_terminal.hpp"
#include "system/render.hpp"
#include "system/vio.hpp"
#include "view/viewer.hpp"

namespace support {

// Draws a file's first page with no keys queued, so the viewer's first endless wait finds the
// keyboard ended, then turns the screen cells left behind into UTF-8 lines without trailing
// blanks. The expected page can be cut from a readme's fenced block, where a missing marker or
// fence gives an empty string.
std::string FirstPageText(std::string_view bytes, std::string_view name, bool ambiguousWide) {
    AttachFake(sys::SCREEN_ROWS, sys::SCREEN_COLS, true);
    sys::Terminal.AmbiguousWide = ambiguousWide;
    UseImage(bytes, name);
    view::RunViewer();
    std::string text;
    for (sys::USHORT r = 0; r < sys::SCREEN_ROWS; ++r) {
        std::string row;
        for (sys::USHORT c = 0; c < sys::SCREEN_COLS; ++c)
            row += sys::GlyphOf(sys::ScreenCell(r, c).Char, true, ambiguousWide);
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + '\n';
    }
    return text;
}

std::string ReadmeSample(std::string_view readme) {
    const std::size_t marker = readme.find(std::string("\n") + std::string(README_SAMPLE_MARKER));
    if (marker == std::string_view::npos) return "";
    const std::size_t fence = readme.find("\n```\n", marker + 1);
    if (fence == std::string_view::npos) return "";
    const std::size_t start = fence + 5;
    // Starting at the opening fence's own newline lets an empty block match.
    const std::size_t end = readme.find("\n```\n", start - 1);
    if (end == std::string_view::npos) return "";
    return std::string(readme.substr(start, end + 1 - start));
}

}  // namespace support
