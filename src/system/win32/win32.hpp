// <windows.h> for the Windows backend, without the macros that would shadow the program's own
// names. The service results, seek methods and open flag the program uses have the same names and
// values in the Win32 headers (both come from the same family of systems): the values are checked
// here and the macros dropped, so sys::NO_ERROR and its kin stay usable beside the Win32 API.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

static_assert(NO_ERROR == 0 && ERROR_FILE_NOT_FOUND == 2 && ERROR_ACCESS_DENIED == 5 &&
                  ERROR_NOT_ENOUGH_MEMORY == 8 && ERROR_SEEK == 25 && ERROR_READ_FAULT == 30 &&
                  ERROR_INVALID_PARAMETER == 87 && ERROR_OPEN_FAILED == 110 &&
                  ERROR_FILE_TOO_LARGE == 223 && FILE_BEGIN == 0 && FILE_END == 2 && FILE_OPEN == 1,
              "the Win32 values are the program's own");
#undef NO_ERROR
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_SEEK
#undef ERROR_READ_FAULT
#undef ERROR_INVALID_PARAMETER
#undef ERROR_OPEN_FAILED
#undef ERROR_FILE_TOO_LARGE
#undef FILE_BEGIN
#undef FILE_END
#undef FILE_OPEN
