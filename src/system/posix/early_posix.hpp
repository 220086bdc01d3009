// The terminal kept quiet while the file loads: what is typed then is neither echoed onto the
// shell's screen nor lost, and reaches the viewer in order once its first page is up. The load is
// a hold of the terminal's one table (tty_posix.cpp), with the viewer's signals and hand-back.
#pragma once

namespace sys {

// Watches the controlling terminal while the file loads, when there is one: in its foreground
// echo and canonical input go off (in the background nothing is touched: the modes are the
// shell's line editor's, until the load comes to the foreground). Ctrl+C, Ctrl+\ and Ctrl+Z keep
// working, and give the modes back first; TtyOpen takes over from here.
void TtyQuiet();

// Gives back the modes TtyQuiet found, if it set its own, and stops watching; the screen is not
// touched. For an ending before the viewer takes the terminal (a load error).
void TtyUnquiet();

}  // namespace sys
