// The composition tables and their lookups.
#include "system/compose.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "system/utf8.hpp"

namespace sys {

namespace {

struct Composition {
    std::uint32_t First;
    std::uint32_t Second;
    std::uint32_t Composite;
};

#include "system/compose_table.inc"

static_assert(COMBINING_CLASS_RUNS[0] >> 8 == 0, "the runs start at U+0000");

// Hangul syllables: a leading consonant and a vowel make an LV syllable, which with a trailing
// consonant makes an LVT one (The Unicode Standard, 3.12).
constexpr char32_t HANGUL_BASE = 0xAC00;
constexpr char32_t LEAD_BASE = 0x1100;
constexpr char32_t VOWEL_BASE = 0x1161;
constexpr char32_t TRAIL_BASE = 0x11A7;
constexpr char32_t LEADS = 19;
constexpr char32_t VOWELS = 21;
constexpr char32_t TRAILS = 28;
constexpr char32_t SYLLABLES = LEADS * VOWELS * TRAILS;

// The value of the last run starting at or before codePoint, in runs of (start << shift | value).
template <std::size_t N>
std::uint32_t RunValue(const std::uint32_t (&runs)[N], char32_t codePoint, unsigned shift) {
    if (codePoint > LAST_CODE_POINT) return 0;
    const std::uint32_t mask = (1u << shift) - 1;
    const std::uint32_t key = static_cast<std::uint32_t>(codePoint) << shift | mask;
    const auto* run = std::upper_bound(std::begin(runs), std::end(runs), key);
    return *(run - 1) & mask;
}

}  // namespace

int CombiningClass(char32_t codePoint) {
    return static_cast<int>(RunValue(COMBINING_CLASS_RUNS, codePoint, 8));
}

char32_t ComposePair(char32_t first, char32_t second) {
    if (first >= LEAD_BASE && first < LEAD_BASE + LEADS && second >= VOWEL_BASE &&
        second < VOWEL_BASE + VOWELS) {
        return HANGUL_BASE + ((first - LEAD_BASE) * VOWELS + (second - VOWEL_BASE)) * TRAILS;
    }
    if (first >= HANGUL_BASE && first < HANGUL_BASE + SYLLABLES &&
        (first - HANGUL_BASE) % TRAILS == 0 && second > TRAIL_BASE &&
        second < TRAIL_BASE + TRAILS) {
        return first + (second - TRAIL_BASE);
    }
    const auto* at = std::lower_bound(
        std::begin(COMPOSITIONS), std::end(COMPOSITIONS), Composition{first, second, 0},
        [](const Composition& a, const Composition& b) {
            return a.First != b.First ? a.First < b.First : a.Second < b.Second;
        });
    if (at == std::end(COMPOSITIONS) || at->First != first || at->Second != second) return 0;
    return at->Composite;
}

std::size_t ComposeCanonical(char32_t* text, std::size_t length) {
    // Canonical order first: each run of marks sorted by class, stably, as decomposition leaves
    // them (an insertion sort: runs are short).
    for (std::size_t i = 1; i < length; ++i) {
        const char32_t c = text[i];
        const int cls = CombiningClass(c);
        if (cls == 0) continue;
        std::size_t j = i;
        for (; j > 0 && CombiningClass(text[j - 1]) > cls; --j)
            text[j] = text[j - 1];
        text[j] = c;
    }
    std::size_t kept = 0;
    std::size_t starter = 0;
    bool haveStarter = false;
    int highest = -1;  // the highest class kept since the starter; -1 for none
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t c = text[i];
        const int cls = CombiningClass(c);
        // Blocked when a character kept between has the same class or a higher one, so that a
        // starter composes with another starter only when it follows at once.
        const bool blocked = highest != -1 && highest >= cls;
        if (haveStarter && !blocked) {
            const char32_t composite = ComposePair(text[starter], c);
            if (composite != 0) {
                text[starter] = composite;
                continue;
            }
        }
        if (cls == 0) {
            starter = kept;
            haveStarter = true;
            highest = -1;
        } else {
            highest = std::max(highest, cls);
        }
        text[kept++] = c;
    }
    return kept;
}

}  // namespace sys
