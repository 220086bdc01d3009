// The locale on Windows: the console takes text as UTF-16, which the program writes from UTF-8,
// so every character reaches it as itself whatever the console's code page.
#include "system/locale.hpp"

namespace sys {

bool LocaleIsUtf8() {
    return true;
}

}  // namespace sys
