// How many cells of a terminal's grid a code point takes, from the Unicode Character Database
// (scripts/gen-width-table). The program's own table, so that the width does not depend on the
// C library's locale data, which may be missing where the terminal is UTF-8 all the same.
#pragma once

namespace sys {

// -1 for what is not printable (C0, DEL, C1, surrogates, line and paragraph separators,
// unassigned code points, anything past U+10FFFF); 0 for what takes no cell of its own (combining
// marks, format characters such as zero-width joiners and direction marks, default ignorables);
// 2 for East Asian wide and full-width characters (CJK, most emoji); 1 for the rest.
int CellWidth(char32_t codePoint);

// How a character of a file name shows where the program writes the name as text (the header, a
// message on a terminal): the cells it takes (1 or 2) when it shows as itself; 0 for a combining
// mark, which joins the character before it; -1 where it must show as '?': controls, what is not
// printable, and every default ignorable of Unicode (direction overrides and marks, zero-width
// spaces and joiners, soft hyphens, Hangul fillers, variation selectors, tags), which could make a
// name read as another. The one place that decides what a name may show. Where ambiguousWide
// (the terminal draws East Asian ambiguous-width characters two cells wide, as set up for CJK),
// those of them that take one cell by the table take two.
int NameWidth(char32_t codePoint, bool ambiguousWide = false);

}  // namespace sys
