# Builds for s390x Linux (64-bit, big-endian) with Debian's cross compiler (g++-s390x-linux-gnu)
# and runs what it builds under qemu-user: ctest and test discovery through
# CMAKE_CROSSCOMPILING_EMULATOR, the programs the tests start through wrapper scripts
# (tests/CMakeLists.txt). TARVOLE_EMULATOR tells the tests that they run under an emulator, for
# the few that meet what qemu-user does not emulate.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TARVOLE_QEMU qemu-s390x REQUIRED)
find_program(TARVOLE_ENV env REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${TARVOLE_ENV} TARVOLE_EMULATOR=qemu-s390x ${TARVOLE_QEMU} -L /usr/s390x-linux-gnu)
