// The key decoder. Escape sequences are recognised by their grammar (CSI: parameter bytes
// 0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E; SS3; control strings; ESC with
// intermediates) so that an unknown sequence is always used up whole. ESC is a lone ESC, or an
// ESC followed by another ESC that does not begin a sequence at once: every ESC of a run is ESC.
#include "system/keys.hpp"

#include <algorithm>
#include <string_view>

namespace sys {

namespace {

constexpr std::size_t NEED_MORE = 0;

constexpr bool IsParameter(std::uint8_t b) {
    return b >= 0x30 && b <= 0x3F;
}
constexpr bool IsIntermediate(std::uint8_t b) {
    return b >= 0x20 && b <= 0x2F;
}
constexpr bool IsFinal(std::uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}
constexpr bool IsContinuation(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}

struct KeyCode {
    std::uint8_t Char;
    std::uint8_t Scan;
};

constexpr KeyCode UNKNOWN{0x00, SCAN_NONE};

// Keys sent as CSI n ~ (and rxvt's CSI n $ / ^ / @), by n.
struct TildeKey {
    unsigned Number;
    std::uint8_t Scan;
};
constexpr TildeKey TILDE_KEYS[] = {
    {1, SCAN_HOME},    {2, SCAN_INSERT},  {3, SCAN_DELETE},  {4, SCAN_END},     {5, SCAN_PGUP},
    {6, SCAN_PGDN},    {7, SCAN_HOME},    {8, SCAN_END},     {11, SCAN_F1},     {12, SCAN_F1 + 1},
    {13, SCAN_F1 + 2}, {14, SCAN_F1 + 3}, {15, SCAN_F1 + 4}, {17, SCAN_F1 + 5}, {18, SCAN_F1 + 6},
    {19, SCAN_F1 + 7}, {20, SCAN_F1 + 8}, {21, SCAN_F1 + 9}, {23, SCAN_F11},    {24, SCAN_F12},
};

// Keys sent as CSI [1;m] X or SS3 X, by the final byte X.
struct FinalKey {
    std::uint8_t Final;
    KeyCode Key;
};
constexpr FinalKey FINAL_KEYS[] = {
    {'A', {EXTENDED, SCAN_UP}},   {'B', {EXTENDED, SCAN_DOWN}}, {'C', {EXTENDED, SCAN_RIGHT}},
    {'D', {EXTENDED, SCAN_LEFT}}, {'H', {EXTENDED, SCAN_HOME}}, {'F', {EXTENDED, SCAN_END}},
    {'a', {EXTENDED, SCAN_UP}},   {'b', {EXTENDED, SCAN_DOWN}}, {'c', {EXTENDED, SCAN_RIGHT}},
    {'d', {EXTENDED, SCAN_LEFT}}, {'P', {0x00, SCAN_F1}},       {'Q', {0x00, SCAN_F1 + 1}},
    {'R', {0x00, SCAN_F1 + 2}},   {'S', {0x00, SCAN_F1 + 3}},
};

// Modifier bits of the xterm "n;m" form, m - 1.
constexpr unsigned MOD_SHIFT = 1;
constexpr unsigned MOD_ALT = 2;
constexpr unsigned MOD_CTRL = 4;
constexpr unsigned MOD_META = 8;

void Fill(KBDKEYINFO* key, KeyCode code) {
    *key = KBDKEYINFO{};
    key->chChar = code.Char;
    key->chScan = code.Scan;
    key->fbStatus = 0x40;
}

// Reads a decimal field of a parameter string; stops at ';', ':' or the end. Saturates.
unsigned ParseNumber(const std::uint8_t*& p, const std::uint8_t* end, bool* present) {
    unsigned value = 0;
    *present = false;
    while (p < end && *p >= '0' && *p <= '9') {
        *present = true;
        value = std::min(value * 10 + static_cast<unsigned>(*p - '0'), 100000u);
        ++p;
    }
    return value;
}

KeyCode CursorBlockKey(std::uint8_t scan, unsigned modifiers) {
    if (scan == SCAN_PGUP || scan == SCAN_PGDN) {
        const bool up = scan == SCAN_PGUP;
        if ((modifiers & MOD_CTRL) != 0) return {EXTENDED, up ? SCAN_CTRL_PGUP : SCAN_CTRL_PGDN};
        if ((modifiers & (MOD_ALT | MOD_META)) != 0) {
            return {0x00, up ? SCAN_ALT_PGUP : SCAN_ALT_PGDN};
        }
        return {EXTENDED, scan};
    }
    const bool function = scan < SCAN_HOME || scan == SCAN_F11 || scan == SCAN_F12;
    return {function ? std::uint8_t{0x00} : EXTENDED, scan};
}

// Gives the key for a complete CSI sequence: params[0, n), then intermediates and final byte.
KeyCode CsiKey(const std::uint8_t* params, std::size_t n, bool intermediates, std::uint8_t final) {
    if (intermediates) return UNKNOWN;
    if (n > 0 && params[0] >= 0x3C) return UNKNOWN;  // private forms: mouse, replies
    const std::uint8_t* p = params;
    const std::uint8_t* end = params + n;
    bool hasFirst = false;
    bool hasSecond = false;
    const unsigned first = ParseNumber(p, end, &hasFirst);
    if (p < end && *p == ':') return UNKNOWN;  // sub-parameters: a key we do not know
    unsigned second = 1;
    if (p < end && *p == ';') {
        ++p;
        second = ParseNumber(p, end, &hasSecond);
        if (!hasSecond) second = 1;
    }
    if (final == 'u') {
        // A program that died with the kitty keyboard protocol on leaves ESC coming as CSI 27 u,
        // plain or with the "no modifier, pressed" fields spelt out; nothing else is ESC.
        const std::string_view text(reinterpret_cast<const char*>(params), n);
        const bool esc = text == "27" || text == "27;1" || text == "27;1:1";
        return esc ? KeyCode{KEY_ESC, SCAN_ESC} : UNKNOWN;
    }
    if (p != end || second == 0) return UNKNOWN;
    const unsigned modifiers = second - 1;
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        unsigned mods = modifiers;
        if (final == '$') mods |= MOD_SHIFT;
        if (final == '^') mods |= MOD_CTRL;
        if (final == '@') mods |= MOD_CTRL | MOD_SHIFT;
        for (const TildeKey& k : TILDE_KEYS) {
            if (k.Number == first) return CursorBlockKey(k.Scan, mods);
        }
        return UNKNOWN;
    }
    if (hasFirst && first != 1) return UNKNOWN;
    for (const FinalKey& k : FINAL_KEYS) {
        if (k.Final == final) return k.Key;
    }
    return UNKNOWN;
}

KeyCode Ss3Key(std::uint8_t final) {
    for (const FinalKey& k : FINAL_KEYS) {
        if (k.Final == final && final < 'a') return k.Key;
    }
    // The keypad in application mode: its digits and signs are characters, never cursor keys.
    if (final >= 'j' && final <= 'y') return {static_cast<std::uint8_t>(final - 'j' + '*'), 0x00};
    if (final == 'M') return {0x0D, SCAN_ENTER};
    return UNKNOWN;
}

std::size_t DecodeAt(const std::uint8_t* b, std::size_t count, bool more, KBDKEYINFO* key,
                     unsigned depth);

// Ends a sequence whose parameter and intermediate bytes run up to b[i]: cut at the cap, still
// unfinished (0 while more may follow), broken off by a byte that cannot end it (what came so far
// is one unknown key), or complete, when *complete is set and the caller gives the key.
std::size_t EndOfSequence(const std::uint8_t* b, std::size_t i, std::size_t count, bool more,
                          KBDKEYINFO* key, bool* complete) {
    *complete = false;
    if (i >= KEY_SEQUENCE_MAX) {
        Fill(key, UNKNOWN);
        return KEY_SEQUENCE_MAX;
    }
    if (i == count) {
        if (more) return 0;
        Fill(key, UNKNOWN);
        return count;
    }
    if (!IsFinal(b[i])) {
        Fill(key, UNKNOWN);
        return i;
    }
    *complete = true;
    return i + 1;
}

// ESC [ ...
std::size_t DecodeCsi(const std::uint8_t* b, std::size_t count, bool more, KBDKEYINFO* key) {
    std::size_t i = 2;
    if (count <= i) {
        if (more) return 0;
        Fill(key, UNKNOWN);
        return count;
    }
    if (b[i] == '[') {  // Linux console F1-F5: ESC [ [ A-E
        if (count <= 3) return more ? 0 : (Fill(key, UNKNOWN), count);
        if (IsFinal(b[3])) {
            Fill(key, b[3] >= 'A' && b[3] <= 'E'
                          ? KeyCode{0x00, static_cast<std::uint8_t>(SCAN_F1 + (b[3] - 'A'))}
                          : UNKNOWN);
            return 4;
        }
        Fill(key, UNKNOWN);
        return 3;
    }
    if (b[i] == 'M') {  // X10 mouse: three bytes of any value follow
        if (count < 6) return more ? 0 : (Fill(key, UNKNOWN), count);
        Fill(key, UNKNOWN);
        return 6;
    }
    while (i < count && i < KEY_SEQUENCE_MAX && IsParameter(b[i]))
        ++i;
    const std::size_t paramsEnd = i;
    // rxvt ends Shift+key with '$' behind a plain number, where the grammar would see an
    // intermediate.
    const bool digitsOnly = paramsEnd > 2 && std::all_of(b + 2, b + paramsEnd, [](std::uint8_t c) {
                                return c >= '0' && c <= '9';
                            });
    if (digitsOnly && i < count && b[i] == '$' && i < KEY_SEQUENCE_MAX) {
        Fill(key, CsiKey(b + 2, paramsEnd - 2, false, '$'));
        return i + 1;
    }
    while (i < count && i < KEY_SEQUENCE_MAX && IsIntermediate(b[i]))
        ++i;
    bool complete = false;
    const std::size_t used = EndOfSequence(b, i, count, more, key, &complete);
    if (complete) Fill(key, CsiKey(b + 2, paramsEnd - 2, i != paramsEnd, b[i]));
    return used;
}

// ESC O ...
std::size_t DecodeSs3(const std::uint8_t* b, std::size_t count, bool more, KBDKEYINFO* key) {
    std::size_t i = 2;
    while (i < count && i < KEY_SEQUENCE_MAX && IsParameter(b[i]))
        ++i;
    bool complete = false;
    const std::size_t used = EndOfSequence(b, i, count, more, key, &complete);
    if (complete) Fill(key, i == 2 ? Ss3Key(b[i]) : UNKNOWN);
    return used;
}

// OSC, DCS, APC, PM and SOS strings: they run to BEL or to ESC backslash.
std::size_t DecodeString(const std::uint8_t* b, std::size_t count, bool more, KBDKEYINFO* key) {
    Fill(key, UNKNOWN);
    for (std::size_t i = 2; i < count && i < KEY_SEQUENCE_MAX; ++i) {
        if (b[i] == 0x07) return i + 1;
        if (b[i] == KEY_ESC) {
            if (i + 1 == count) return more && i + 1 < KEY_SEQUENCE_MAX ? 0 : i;
            return b[i + 1] == '\\' && i + 1 < KEY_SEQUENCE_MAX ? i + 2 : i;
        }
    }
    if (count >= KEY_SEQUENCE_MAX) return KEY_SEQUENCE_MAX;
    return more ? 0 : count;
}

// ESC, intermediates, final: character set designations and the like.
std::size_t DecodeEscIntermediate(const std::uint8_t* b, std::size_t count, bool more,
                                  KBDKEYINFO* key) {
    Fill(key, UNKNOWN);
    std::size_t i = 1;
    while (i < count && i < KEY_SEQUENCE_MAX && IsIntermediate(b[i]))
        ++i;
    if (i >= KEY_SEQUENCE_MAX) return KEY_SEQUENCE_MAX;
    if (i == count) return more ? 0 : count;
    return b[i] >= 0x30 && b[i] <= 0x7E ? i + 1 : i;
}

// ESC followed at once by another key (or by an ESC that begins a sequence) is that key with
// Alt: never ESC.
std::size_t DecodeAlt(const std::uint8_t* b, std::size_t count, bool more, KBDKEYINFO* key,
                      unsigned depth) {
    KBDKEYINFO inner{};
    const std::size_t limit = std::min(count, KEY_SEQUENCE_MAX);
    std::size_t used =
        DecodeAt(b + 1, limit - 1, more && count < KEY_SEQUENCE_MAX, &inner, depth + 1);
    if (used == NEED_MORE) {
        if (more && count < KEY_SEQUENCE_MAX) return 0;
        used = limit - 1;
    }
    KeyCode code = UNKNOWN;
    if (inner.chScan == SCAN_PGUP || inner.chScan == SCAN_PGDN) {
        code = CursorBlockKey(inner.chScan, MOD_ALT);
    }
    Fill(key, code);
    return used + 1;
}

std::size_t DecodeUtf8(const std::uint8_t* b, std::size_t count, bool more, KBDKEYINFO* key) {
    const std::uint8_t lead = b[0];
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::size_t i = 1;
    while (i < length && i < count && IsContinuation(b[i]))
        ++i;
    if (i < length && i == count && more) return 0;
    Fill(key, UNKNOWN);  // one character: a keystroke the PC keyboard had no code for
    return i;
}

std::size_t DecodeAt(const std::uint8_t* b, std::size_t count, bool more, KBDKEYINFO* key,
                     unsigned depth) {
    if (count == 0) return 0;
    const std::uint8_t first = b[0];
    if (first != KEY_ESC) {
        if (first < 0x80) {
            const std::uint8_t scan = first == 0x0D ? SCAN_ENTER : first == 0x09 ? SCAN_TAB : 0x00;
            Fill(key, {first, scan});
            return 1;
        }
        if (first >= 0xC2 && first <= 0xF4) return DecodeUtf8(b, count, more, key);
        Fill(key, UNKNOWN);
        return 1;
    }
    if (count == 1) {
        if (more) return 0;
        Fill(key, depth == 0 ? KeyCode{KEY_ESC, SCAN_ESC} : UNKNOWN);
        return 1;
    }
    const std::uint8_t second = b[1];
    if (second == KEY_ESC) {
        // ESC ESC is the ESC key pressed twice, so hammering ESC always quits. Only a second ESC
        // that begins a sequence at once is an Alt prefix: ESC ESC [ A is macOS Option+Up.
        if (count == 2 && more) return 0;
        if (count == 2 || (b[2] != '[' && b[2] != 'O')) {
            Fill(key, depth == 0 ? KeyCode{KEY_ESC, SCAN_ESC} : UNKNOWN);
            return 1;
        }
    }
    if (second == '[') return DecodeCsi(b, count, more, key);
    if (second == 'O') return DecodeSs3(b, count, more, key);
    if (second == ']' || second == 'P' || second == '_' || second == '^' || second == 'X') {
        return DecodeString(b, count, more, key);
    }
    if (IsIntermediate(second)) return DecodeEscIntermediate(b, count, more, key);
    if (depth + 1 >= KEY_SEQUENCE_MAX) {
        Fill(key, UNKNOWN);
        return 1;
    }
    return DecodeAlt(b, count, more, key, depth);
}

}  // namespace

std::size_t DecodeKey(const std::uint8_t* bytes, std::size_t count, bool moreMayFollow,
                      KBDKEYINFO* key) {
    return DecodeAt(bytes, count, moreMayFollow, key, 0);
}

}  // namespace sys
