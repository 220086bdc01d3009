// The stages in order: open the named file, load it, view it. The first failure skips the rest.
#include "image/image.hpp"
#include "startup/startup.hpp"
#include "system/tty.hpp"
#include "view/viewer.hpp"

namespace startup {

namespace {

constexpr char NO_TERMINAL_MESSAGE[] = "No terminal for file name : ";

}  // namespace

sys::USHORT RunProgram() {
    if (OpenNamedFile() != STAGE_OK) return EXIT_FAILED;
    if (image::LoadFileImage() != STAGE_OK) return EXIT_FAILED;
    // The terminal is taken only once the file is in memory: it is the viewer's alone.
    if (sys::TtyOpen() != sys::NO_ERROR) {
        ReportWithName(NO_TERMINAL_MESSAGE);
        return EXIT_FAILED;
    }
    view::RunViewer();
    return EXIT_OK;
}

}  // namespace startup
