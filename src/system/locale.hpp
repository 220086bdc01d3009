// Whether the user's terminal takes UTF-8: the one answer the renderer and the messages on
// standard error share.
#pragma once

namespace sys {

// True when the locale's character set is UTF-8. The C library is asked first (setlocale for
// LC_CTYPE from the environment, then its code set). When it cannot load the locale, as on a
// host that lacks the locale the user's terminal forwarded, the first non-empty of LC_ALL,
// LC_CTYPE and LANG decides by its name, as terminal programs do; LC_ALL=C still means not UTF-8.
bool LocaleIsUtf8();

// True when a character set's name is UTF-8: "UTF-8" or "utf8" in any case. nullptr is not.
bool CharsetIsUtf8(const char* charset);

// True when a locale name (language[_territory][.charset][@modifier]) names the UTF-8 character
// set; a name that is only a character set counts as one. nullptr and "" are not UTF-8.
bool LocaleNameIsUtf8(const char* name);

}  // namespace sys
