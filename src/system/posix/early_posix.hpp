// The terminal kept quiet while the file loads: what is typed then is neither echoed onto the
// shell's screen nor lost, and reaches the viewer in order once its first page is up.
#pragma once

#include <termios.h>

namespace sys {

// Turns echo and canonical input off on the controlling terminal, when there is one and this
// process is in its foreground (in the background nothing is touched: the modes are the shell's
// line editor's). Ctrl+C, Ctrl+\ and Ctrl+Z keep working, and give the modes back first.
void TtyQuiet();

// Gives back the modes TtyQuiet found, if it set its own; the screen is not touched. For an
// ending before the viewer takes the terminal (a load error, no terminal to be had).
void TtyUnquiet();

// For the viewer taking the terminal, once its own signal handlers are in place: true when
// TtyQuiet's modes are in force, with *saved the modes it found, to give back at the end. The
// keys typed meanwhile are still to be read, so the take must not flush them. TtyQuiet's hold on
// the terminal ends here; its handlers, should they be put back, do what the signal does by
// default.
bool TtyHandOverQuiet(termios* saved);

}  // namespace sys
