// Canonical composition of decoded text, from the Unicode Character Database
// (scripts/gen-compose-table). For file names: macOS keeps them decomposed (NFD), so that an "é"
// made there is "e" and U+0301, which a terminal's cell shows only when composed again.
#pragma once

#include <cstddef>

namespace sys {

// The canonical combining class of a code point: 0 for starters, for what Unicode does not
// assign and for anything past U+10FFFF.
int CombiningClass(char32_t codePoint);

// The primary composite of first followed by second (Hangul syllables by rule), or 0 when Unicode
// has none.
char32_t ComposePair(char32_t first, char32_t second);

// Puts the marks of text[0, length) in canonical order and composes it in place as canonical
// composition does: each starter takes every character after it that it composes with and that
// nothing between blocks (a starter, or a mark of the same or a higher class). Returns the
// length left. On decomposed text (NFD) that is its NFC; precomposed characters are not
// decomposed first. A value past U+10FFFF (a byte that
// was not UTF-8, say) is a starter that composes with nothing.
std::size_t ComposeCanonical(char32_t* text, std::size_t length);

}  // namespace sys
