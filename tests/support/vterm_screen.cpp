// The libvterm judge.
#include "support/vterm_screen.hpp"

#include <vterm.h>

#include <stdexcept>

#include "support/replay.hpp"

namespace support {

// Wraps a libvterm terminal so that tests can feed it output and read back cells, colours, cursor
// and modes. libvterm reports bells, scrolled-off lines and cursor visibility through callbacks,
// whose user pointer is the VtermScreen that owns the terminal. Feed and Resize also record their
// input in log_, since Autowrap finds its answer by replaying that history into a second terminal.
struct VtermCallbacks {
    static int Bell(void* user) {
        ++static_cast<VtermScreen*>(user)->bells_;
        return 1;
    }
    static int PushLine(int, const VTermScreenCell*, void* user) {
        ++static_cast<VtermScreen*>(user)->scrolls_;
        return 1;
    }
    static int Property(VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE)
            static_cast<VtermScreen*>(user)->cursorVisible_ = value->boolean != 0;
        return 1;
    }
};

namespace {

const VTermScreenCallbacks CALLBACKS = {
    nullptr,                   // damage
    nullptr,                   // moverect
    nullptr,                   // movecursor
    VtermCallbacks::Property,  // settermprop
    VtermCallbacks::Bell,      // bell
    nullptr,                   // resize
    VtermCallbacks::PushLine,  // sb_pushline
    nullptr,                   // sb_popline: a taller window gets blank rows, not old lines
};

// The default test comes first because a default colour also carries an indexed or RGB value,
// which would otherwise be returned as if it had been chosen. Red, green and blue are packed as
// 0xRRGGBB above RGB_COLOUR.
int ColourOf(const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return DEFAULT_COLOUR;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return RGB_COLOUR + (c.rgb.red << 16 | c.rgb.green << 8 | c.rgb.blue);
}

}  // namespace

// Foreground and background share one palette: 34 and 44 both give 4, and 94 and 104 give 12.
// Another number, such as 39, throws.
int PaletteOfSgr(int sgr) {
    if (sgr >= 30 && sgr <= 37) return sgr - 30;
    if (sgr >= 40 && sgr <= 47) return sgr - 40;
    if (sgr >= 90 && sgr <= 97) return sgr - 90 + 8;
    if (sgr >= 100 && sgr <= 107) return sgr - 100 + 8;
    throw std::invalid_argument("not an ANSI colour SGR");
}

VtermScreen::VtermScreen(int rows, int cols)
    : vt_(vterm_new(rows, cols)),
      screen_(vterm_obtain_screen(vt_)),
      rows_(rows),
      cols_(cols),
      firstRows_(rows),
      firstCols_(cols) {
    vterm_set_utf8(vt_, 1);
    // Set before the reset, so that the properties the reset announces reach this object. libvterm
    // keeps the raw this pointer, so the object must stay at its address.
    vterm_screen_set_callbacks(screen_, &CALLBACKS, this);
    vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
    // Frees the screen as well, which belongs to vt_.
    vterm_free(vt_);
}

void VtermScreen::Feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
    // The size 0, 0 is a filler; a resize is logged the other way round, with empty bytes and its
    // real size.
    log_.emplace_back(std::string(bytes), std::pair<int, int>{0, 0});
}

void VtermScreen::Resize(int rows, int cols) {
    vterm_set_size(vt_, rows, cols);
    rows_ = rows;
    cols_ = cols;
    log_.emplace_back(std::string(), std::pair<int, int>{rows, cols});
}

EngineCell VtermScreen::At(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    EngineCell shown;
    shown.Fg = ColourOf(cell.fg, true);
    shown.Bg = ColourOf(cell.bg, false);
    if (cell.chars[0] == 0xFFFFFFFFu) {  // the right half of the two-cell character before
        shown.Width = 0;
        return shown;
    }
    shown.Width = cell.width;
    // The list ends at a zero unless it is full. Combining marks follow their base character and
    // are joined to it; an empty cell leaves Chars empty.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        shown.Chars += Utf8(cell.chars[i]);
    return shown;
}

int VtermScreen::CursorRow() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row;
}

int VtermScreen::CursorCol() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}

bool VtermScreen::Autowrap() const {
    // Probing writes to the screen, so it is done on a separate terminal that starts at the first
    // size and goes through the same bytes and resizes in order.
    VtermScreen probe(firstRows_, firstCols_);
    for (const auto& [bytes, size] : log_) {
        if (bytes.empty()) {
            probe.Resize(size.first, size.second);
        } else {
            probe.Feed(bytes);
        }
    }
    // Two characters from the last column of the first row: the second lands on the next row
    // only when the terminal wraps.
    probe.Feed("\x1b[1;" + std::to_string(cols_) + "Hab");
    // Rows count from 0. On 80 columns, a goes to column 80 and b then lands on row 1 if the
    // terminal wraps, or stays on row 0.
    return probe.CursorRow() == 1;
}

bool VtermScreen::KeypadApplication() const {
    char drain[64];
    // Empties earlier replies, such as a cursor position report, so that what is read next comes
    // from the key alone. Those replies are lost to later readers.
    while (vterm_output_read(vt_, drain, sizeof drain) > 0) {
    }
    vterm_keyboard_key(vt_, VTERM_KEY_KP_0, VTERM_MOD_NONE);
    char sent[16];
    const std::size_t n = vterm_output_read(vt_, sent, sizeof sent);
    // In numeric mode the keypad's 0 sends a plain "0"; in application mode it sends an escape
    // sequence.
    return std::string_view(sent, n) != "0";
}

}  // namespace support
