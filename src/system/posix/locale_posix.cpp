// The locale on POSIX: the C library's answer, and the environment's when it has none.
#include <langinfo.h>
#include <clocale>
#include <cstdlib>
#include <initializer_list>

#include "system/locale.hpp"

namespace sys {

bool LocaleIsUtf8() {
    if (std::setlocale(LC_CTYPE, "") != nullptr) return CharsetIsUtf8(::nl_langinfo(CODESET));
    // The locale is not installed here; the terminal that sent its name may still be UTF-8.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return LocaleNameIsUtf8(value);
    }
    return false;
}

}  // namespace sys
