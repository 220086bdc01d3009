// The test terminal.
#include "support/replay.hpp"

#include <algorithm>
#include <cstdio>

#include "system/width.hpp"

namespace support {

namespace {

// Plays a byte stream into a grid of cells and notes whatever falls outside the accepted set. Feed
// splits the stream into escape sequences, UTF-8 characters and single control bytes, keeping an
// unfinished piece in pending_ between calls; Control acts on a complete CSI sequence and Put
// draws a decoded character. They share the cursor, the attribute in force and the grid, stored
// row after row, so the order of the bytes decides the result. A problem is added to violations_
// and the replay goes on, so a test can look at both the screen and the list afterwards.
constexpr int PC_OF_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Keeps violation messages printable: bytes outside 0x20 to 0x7E become \xNN, so ESC M is reported
// as \x1BM. The cast to unsigned char matters, since a negative char would compare as below 0x20
// and print too many digits.
std::string Escape(std::string_view s) {
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace

// 3 - width swaps 1 and 2. ASCII keeps its width, and so does a character whose width is zero or
// negative, so Put still reports that one as a violation.
int DisagreeingWidth(char32_t c) {
    const int width = sys::CellWidth(c);
    return c < 0x80 || width <= 0 ? width : 3 - width;
}

// Puts the top bits in the lead byte and six bits in each byte after it: U+00E9 gives C3 A9, and
// U+4E2D gives E4 B8 AD.
std::string Utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return s;
}

Replay::Replay(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows * cols)) {}

// Counts cells, not characters: over a pair in columns 10 and 11, a count of 2 gives one
// character, and a range that starts at 11 leaves it out. A negative count runs to the end of the
// row.
std::string Replay::Text(int row, int from, int count) const {
    if (count < 0) count = cols_ - from;
    std::string s;
    for (int c = from; c < from + count && c < cols_; ++c) {
        if (At(row, c).Glyph != COVERED) s += Utf8(At(row, c).Glyph);
    }
    return s;
}

// Draws at the cursor in the attribute in force and then advances it. The first three checks
// return before the grid is touched, so a refused glyph leaves cells and cursor as they were.
void Replay::Put(char32_t glyph) {
    if (row_ < 0 || row_ >= rows_ || col_ < 0 || col_ >= cols_) {
        violations_.push_back("glyph outside the terminal");
        return;
    }
    const int width = width_ ? width_(glyph) : sys::CellWidth(glyph);
    if (width <= 0) {
        violations_.push_back("a glyph that takes no cell of its own");
        return;
    }
    // A pair needs both cells on one row; past this check at[1] below stays within the row.
    if (width == 2 && col_ + 1 >= cols_) {
        violations_.push_back("a two-cell glyph in the last column");
        return;
    }
    ReplayCell* at = &cells_[static_cast<std::size_t>(row_ * cols_ + col_)];
    // Writing over either half of a two-cell glyph blanks the other half.
    for (int k = 0; k < width; ++k) {
        // A narrow glyph at column 11 over a pair in 10 and 11 finds COVERED under it and blanks
        // column 10; at column 10 it blanks column 11 through the next line. The column tests keep
        // both looks inside the row, and the blanked half keeps its attribute.
        if (at[k].Glyph == COVERED && col_ + k > 0) at[k - 1].Glyph = U' ';
        if (col_ + k + 1 < cols_ && at[k + 1].Glyph == COVERED) at[k + 1].Glyph = U' ';
    }
    at[0] = ReplayCell{glyph, attribute_};
    if (width == 2) at[1] = ReplayCell{COVERED, attribute_};
    // With autowrap off the cursor rests in the last column, so a further narrow glyph overwrites
    // that cell. With autowrap on the glyph has been drawn already, but reaching the edge counts
    // as a violation.
    if (col_ + width < cols_) {
        col_ += width;
    } else if (autowrap_) {
        violations_.push_back("wrote the last column with autowrap on");
    } else {
        col_ = cols_ - 1;
    }
}

void Replay::Erase(int row, int fromCol) {
    for (int c = fromCol; c < cols_; ++c)
        cells_[static_cast<std::size_t>(row * cols_ + c)] = ReplayCell{U' ', attribute_};
}

// Needs at least the final byte, which Feed ensures by calling only once that byte has arrived. A
// case that accepts its sequence returns; a break leads to the violation at the end.
void Replay::Control(std::string_view seq) {
    // seq is everything after ESC [.
    const char final = seq.back();
    const std::string_view params = seq.substr(0, seq.size() - 1);
    std::vector<int> n;
    bool privateMode = !params.empty() && params[0] == '?';
    {
        // -1 marks an omitted parameter, distinct from a written 0: "0;31;44" gives {0, 31, 44},
        // "5;" gives {5, -1} and no parameters give {-1}. n therefore has at least one entry after
        // this block.
        int value = -1;
        for (std::size_t i = privateMode ? 1 : 0; i < params.size(); ++i) {
            const char c = params[i];
            if (c >= '0' && c <= '9') {
                value = (value < 0 ? 0 : value * 10) + (c - '0');
            } else if (c == ';') {
                n.push_back(value);
                value = -1;
            } else {
                violations_.push_back("CSI parameter " + Escape(seq));
                return;
            }
        }
        n.push_back(value);
    }
    const auto arg = [&n](std::size_t i, int fallback) {
        return i < n.size() && n[i] >= 0 ? n[i] : fallback;
    };
    if (privateMode) {
        if (n.size() == 1 && n[0] == 7 && (final == 'l' || final == 'h')) {
            autowrap_ = final == 'h';
        } else if (n.size() == 1 && n[0] == 2026 && (final == 'l' || final == 'h')) {
            sync_ = final == 'h';
        } else {
            violations_.push_back("private mode " + Escape(seq));
        }
        return;
    }
    switch (final) {
        case 'H':
            if (n.size() > 2) break;
            // Positions are 1-based in the sequence and 0-based here. Clamping keeps the cursor on
            // the grid: on 25 rows, row 99 becomes 24, and an omitted row becomes 0.
            row_ = std::clamp(arg(0, 1), 1, rows_) - 1;
            col_ = std::clamp(arg(1, 1), 1, cols_) - 1;
            return;
        case 'C':
            if (n.size() > 1) break;
            col_ = std::min(col_ + arg(0, 1), cols_ - 1);
            return;
        case 'G':
            if (n.size() > 1) break;
            col_ = std::clamp(arg(0, 1), 1, cols_) - 1;
            return;
        case 'm':
            // A bare ESC [ m counts as a reset too, since its omitted parameter falls back to 0.
            if (n.size() == 1 && arg(0, 0) == 0) {
                attribute_ = DEFAULT_COLOURS;
                return;
            }
            if (n.size() == 3 && n[0] == 0) {
                const int f = n[1];
                const int b = n[2];
                const bool brightF = f >= 90 && f <= 97;
                const bool brightB = b >= 100 && b <= 107;
                if ((f >= 30 && f <= 37) || brightF) {
                    if ((b >= 40 && b <= 47) || brightB) {
                        // ANSI and PC numbering swap the red and blue bits, hence the table;
                        // bright colours add 8. For "0;97;44" the foreground is 7 | 8 = 15 and the
                        // background 4 becomes 1, which gives attribute 0x1F.
                        const int fg = PC_OF_ANSI[(brightF ? f - 90 : f - 30)] | (brightF ? 8 : 0);
                        const int bg = PC_OF_ANSI[(brightB ? b - 100 : b - 40)] | (brightB ? 8 : 0);
                        attribute_ = bg << 4 | fg;
                        return;
                    }
                }
            }
            break;
        case 'K':  // to the end of the line, the only erase the renderer uses
            if (n.size() != 1 || arg(0, 0) != 0) break;
            Erase(row_, col_);
            return;
        case 'J':  // to the end of the screen
            if (n.size() != 1 || arg(0, 0) != 0) break;
            // Erases the rest of the cursor's row first, then the whole rows below; cells before
            // the cursor stay.
            Erase(row_, col_);
            for (int r = row_ + 1; r < rows_; ++r)
                Erase(r, 0);
            return;
        case 'n':  // the cursor position report asked for at start
            if (n.size() != 1 || arg(0, 0) != 6) break;
            ++positionQueries_;
            return;
        case ']':  // the Linux console's bell pitch and length
            if (!n.empty() && (n[0] == 10 || n[0] == 11) && n.size() <= 2) return;
            break;
        default:
            break;
    }
    violations_.push_back("control " + Escape(seq));
}

void Replay::Feed(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Once ESC is pending, bytes belong to the sequence until it ends or is rejected, so this
        // test must come before the UTF-8 and plain-byte handling.
        if (!pending_.empty() && pending_[0] == '\x1b') {
            pending_.push_back(ch);
            if (pending_.size() == 2) {
                if (ch == '>') {
                    keypadNumeric_ = true;
                    pending_.clear();
                } else if (ch != '[') {
                    violations_.push_back("escape " + Escape(pending_));
                    pending_.clear();
                }
                continue;
            }
            if (c >= 0x40 && c <= 0x7E) {
                // The view drops ESC and [ and points into pending_, so pending_ may be cleared
                // only after Control returns.
                Control(std::string_view(pending_).substr(2));
                pending_.clear();
            } else if (c < 0x20 || pending_.size() > 32) {
                // A control byte ends the sequence as broken, and the length limit stops a
                // sequence without a final byte from swallowing the rest of the stream.
                violations_.push_back("broken sequence " + Escape(pending_));
                pending_.clear();
            }
            continue;
        }
        if (!pending_.empty()) {  // inside a UTF-8 character
            // The offending byte is not dropped: with pending_ cleared, control falls through and
            // the byte is read afresh below, so an ESC here still starts its sequence.
            if ((c & 0xC0) != 0x80) {
                violations_.push_back("broken UTF-8 " + Escape(pending_));
                pending_.clear();
            } else {
                pending_.push_back(ch);
                const auto lead = static_cast<unsigned char>(pending_[0]);
                // The lead byte gives the length and the mask for its own bits. For E4 B8 AD the
                // length is 3, and cp goes 0x4, 0x138, 0x4E2D.
                const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
                if (pending_.size() == length) {
                    char32_t cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
                    for (std::size_t i = 1; i < length; ++i) {
                        cp = cp << 6 | (static_cast<unsigned char>(pending_[i]) & 0x3F);
                    }
                    if (cp >= 0x80 && cp <= 0x9F) violations_.push_back("C1 control");
                    Put(cp);
                    pending_.clear();
                }
                continue;
            }
        }
        if (c == 0x1B) {
            pending_.assign(1, ch);
        } else if (c == '\r') {
            col_ = 0;
        } else if (c == '\n') {
            // A line feed keeps the column. On the last row the grid scrolls instead: the first
            // row is removed from the front and a new one is added at the end, while the cursor
            // stays on its row.
            if (row_ + 1 < rows_) {
                ++row_;
            } else {
                ++scrolls_;
                cells_.erase(cells_.begin(), cells_.begin() + cols_);
                // The added row holds stale_ cells, which remain visible when bringBack_ is set;
                // otherwise the erase below replaces them.
                cells_.resize(static_cast<std::size_t>(rows_ * cols_), stale_);
                if (!bringBack_) Erase(rows_ - 1, 0);  // the new line takes the colours in force
            }
        } else if (c == 0x07) {
            ++bells_;
        } else if (c < 0x20 || c == 0x7F) {
            violations_.push_back("control byte " + Escape(std::string(1, ch)));
        } else if (c < 0x80) {
            Put(c);
        } else if (c >= 0xC2 && c <= 0xF4) {
            pending_.assign(1, ch);
        } else {
            violations_.push_back("byte " + Escape(std::string(1, ch)));
        }
    }
}

}  // namespace support
