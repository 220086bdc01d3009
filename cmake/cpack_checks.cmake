# Read by cpack before it packs: the Debian package needs two tools the build alone does not. CPack
# runs `file` on every installed file (and fails with "file utility not available" without it),
# and without dpkg-shlibdeps (dpkg-dev) it would quietly make a package with no Depends: line.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(missing "")
  find_program(TARVOLE_FILE_PROGRAM file NO_CACHE)
  if(NOT TARVOLE_FILE_PROGRAM)
    list(APPEND missing file)
  endif()
  find_program(TARVOLE_SHLIBDEPS_PROGRAM dpkg-shlibdeps NO_CACHE)
  if(NOT TARVOLE_SHLIBDEPS_PROGRAM)
    list(APPEND missing dpkg-dev)
  endif()
  if(missing)
    list(JOIN missing " " packages)
    message(FATAL_ERROR "The Debian package needs ${packages}: install with "
                        "`apt-get install --no-install-recommends ${packages}` (as root), then "
                        "run cpack again.")
  endif()
endif()
