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

# The package's times: the commit's, where the sources are a clone and SOURCE_DATE_EPOCH is not
# set already, so that two builds of one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_TARVOLE_SOURCE_DIR)
  execute_process(COMMAND git -C ${CPACK_TARVOLE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE git_status)
  if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()
