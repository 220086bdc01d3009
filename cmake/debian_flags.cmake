# The flags Debian builds its own packages with, from dpkg-buildflags with every hardening
# feature on (fortify, stack protector, PIE, -z relro and -z now), so that the package passes
# lintian's and hardening-check's checks of a binary as Debian would build it. The folders of the
# build are mapped to "." in what the compiler records, so that the binary does not depend on
# where the clone is: dpkg-buildflags maps only the folder it runs in.
find_program(TARVOLE_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TARVOLE_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "Debian's build flags need dpkg-buildflags: install with "
                      "`apt-get install --no-install-recommends dpkg-dev` (as root).")
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${TARVOLE_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-f(file|debug)-prefix-map=[^ ]*" "" debian_${kind} "${debian_${kind}}")
endforeach()
string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS}"
       " -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${debian_LDFLAGS}")
