// Screens the renderer's tests draw on more than one terminal (the model of our own and a real
// engine): random and hostile screens, the viewer's own, and frames of two-cell characters.
#pragma once

#include <random>
#include <vector>

namespace support {

// Fills the screen with random bytes and attributes, control and escape bytes included;
// attributes 0 gives every cell 0x1F, any other number random attributes below it.
void FillHostile(std::mt19937& rng, int attributes);

// Fills the screen as the viewer does, with a header in its own colour and the page's bytes.
void FillPage(std::mt19937& rng);

// The row the text frames write on.
constexpr unsigned short TEXT_ROW = 3;

// A pair of frames of text cells on TEXT_ROW: two-cell characters appearing, moving and being
// written over. First sets up the first frame's screen, Second changes it for the next.
struct TextFrames {
    const char* Label;
    void (*First)();
    void (*Second)();
};

const std::vector<TextFrames>& TextFramePairs();

}  // namespace support
