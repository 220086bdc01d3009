// The viewer's first page of a file as the in-memory screen holds it, written out as text: what
// the README's sample screen is made of, and what its test compares the sample with.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Runs the viewer over bytes as the file named name, on an 80 x 25 UTF-8 terminal whose keyboard
// ends at once, and returns the screen's 25 rows: each row's cells as their UTF-8 glyphs, its
// trailing blanks dropped, and a line feed. Where ambiguousWide, the terminal draws East Asian
// ambiguous-width characters two cells wide, and the glyphs are those shown there.
std::string FirstPageText(std::string_view bytes, std::string_view name,
                          bool ambiguousWide = false);

// The text between the line "```" that follows the README's sample marker and the next "```"
// line; empty when the README has no such block.
std::string ReadmeSample(std::string_view readme);

// The marker line that the sample's block follows.
constexpr std::string_view README_SAMPLE_MARKER = "<!-- sample screen:";

}  // namespace support
