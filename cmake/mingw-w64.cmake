# Cross-builds the Windows console program with mingw-w64 (x86-64, posix threads) and runs what it
# builds under Wine: test discovery and ctest go through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix compilers: the -win32 thread model has no std::thread, std::mutex or
# std::condition_variable.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static: an exe whose runtime DLLs are missing ends with code 53 and, under Wine, no word.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TARVOLE_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVOLE_WINE})
