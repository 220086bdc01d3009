# Compiles and links tarvole for macOS with the Zig toolchain from the npm registry
# (tests/portability/package.json): its clang and libc++ with the macOS headers and libSystem
# stubs it carries. TARVOLE_MACOS_ARCH chooses aarch64 (arm64) or x86_64; TARVOLE_ZIG is the zig
# binary. Nothing it builds runs here: the tests are not built.
set(CMAKE_SYSTEM_NAME Darwin)
set(TARVOLE_MACOS_ARCH aarch64 CACHE STRING "aarch64 or x86_64")
set(CMAKE_SYSTEM_PROCESSOR ${TARVOLE_MACOS_ARCH})
if(NOT EXISTS "${TARVOLE_ZIG}")
  message(FATAL_ERROR "no zig at TARVOLE_ZIG (${TARVOLE_ZIG}): scripts/install-deps macos installs it")
endif()
# The try_compile projects that CMake runs with this file need to see them too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVOLE_ZIG TARVOLE_MACOS_ARCH)

# The oldest macOS the binaries start on: 11.0, the oldest the toolchain's headers serve. Left
# unsaid, zig links for 11.7, which 11.0-11.6 refuse to start. test.sh's macOS leg reads it back
# from each binary's LC_BUILD_VERSION.
set(TARVOLE_MACOS_MIN 11.0)
# The compiler as a command with its mandatory arguments.
set(CMAKE_C_COMPILER ${TARVOLE_ZIG} cc -target ${TARVOLE_MACOS_ARCH}-macos.${TARVOLE_MACOS_MIN})
set(CMAKE_CXX_COMPILER ${TARVOLE_ZIG} c++ -target ${TARVOLE_MACOS_ARCH}-macos.${TARVOLE_MACOS_MIN})
# zig's own archiver and ranlib, which know Mach-O.
set(CMAKE_C_ARCHIVE_CREATE "${TARVOLE_ZIG} ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_CREATE "${TARVOLE_ZIG} ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_C_ARCHIVE_FINISH "${TARVOLE_ZIG} ranlib <TARGET>")
set(CMAKE_CXX_ARCHIVE_FINISH "${TARVOLE_ZIG} ranlib <TARGET>")
# zig builds its libc++ and compiler-rt for the target at the first link, once for each mode it
# maps the optimisation flags to. CMake's compiler checks link with CMAKE_CXX_FLAGS alone: given
# the build's optimisation too, they leave in the cache what the build then uses, rather than a
# set of their own.
set(CMAKE_CXX_FLAGS_INIT -O2)
# CMake cannot ask zig for its ABI (zig takes no -Wl,-v): both targets are 64-bit.
set(CMAKE_SIZEOF_VOID_P 8)
