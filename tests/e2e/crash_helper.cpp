// A program that takes its terminal as the viewer does, shows a line, and then fails in the way its
// argument names: what a crash of the viewer would leave on the terminal, without a test hook in
// the viewer itself.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "system/tty.hpp"
#include "system/vio.hpp"

namespace {

constexpr char SHOWN[] = "before the crash";

// A frame per call and a call through a pointer the compiler cannot see through, so the
// recursion is real and overflows the stack.
int (*volatile Deeper)(int);

int Recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return Deeper(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    const char* how = argc > 1 ? argv[1] : "";
    if (sys::TtyOpen() != sys::NO_ERROR) return 2;
    sys::VioWrtCharStr(SHOWN, sizeof SHOWN - 1, 3, 0, 0);
    sys::TtyPresent();
    if (std::strcmp(how, "segv") == 0) {
        // A page that cannot be read: a real fault, not one a sanitizer reports first.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return *static_cast<volatile char*>(page);
    }
    if (std::strcmp(how, "stack") == 0) {
        Deeper = Recurse;
        return Recurse(0);
    }
    if (std::strcmp(how, "ill") == 0) __builtin_trap();
    if (std::strcmp(how, "abort") == 0) std::abort();
    if (std::strcmp(how, "terminate") == 0) throw std::runtime_error("nobody catches this");
    sys::TtyClose();
    return 0;
}
