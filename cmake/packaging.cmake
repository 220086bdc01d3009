# What `cmake --install` puts where, and the Debian package CPack makes of it. The manual page,
# the changelog and the copyright file are laid out as Debian keeps them, so the package passes
# lintian as it stands: compressed with gzip -9n (no name or time stamp, the same bytes every
# build), the binary stripped.
include(GNUInstallDirs)

set(TARVOLE_MAINTAINER "The TARVOLE authors <maintainers@users.noreply.c-seed-85041b75.example>"
    CACHE STRING "The package's maintainer, a name and an address")

set(docs_dir ${PROJECT_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${docs_dir}/tarvole.1.gz ${docs_dir}/changelog.gz ${docs_dir}/copyright
  COMMAND ${CMAKE_COMMAND} -E make_directory ${docs_dir}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${docs_dir}
          -DMAINTAINER=${TARVOLE_MAINTAINER} -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/debian_docs.cmake
  COMMAND gzip -9nf ${docs_dir}/changelog
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/tarvole.1 > ${docs_dir}/tarvole.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/tarvole.1 ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/debian_docs.cmake
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(tarvole_docs ALL
  DEPENDS ${docs_dir}/tarvole.1.gz ${docs_dir}/changelog.gz ${docs_dir}/copyright)

install(TARGETS tarvole RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${docs_dir}/tarvole.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${docs_dir}/copyright ${docs_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvole)
set(CPACK_PACKAGE_CONTACT "${TARVOLE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen hex viewer for the terminal")
# The extended description, as it shows in package managers: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
tarvole reads a file whole into memory and shows it 384 bytes a page: 24 lines
of 16 bytes, each with its offset, four groups of hexadecimal pairs and the
bytes themselves as code page 437 glyphs, under a one-line header. PgUp and
PgDn page through the file; ESC quits and leaves the page it shows on the
screen.
.
It needs a terminal of at least 80 x 25 that speaks ANSI cursor and colour
sequences. Nothing in the file can reach the terminal as a control.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Stripped as Debian strips (dh_strip), after cpack has put the files in place: not strip's
# default, which leaves the .comment section in.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_strip.cmake)
set(CPACK_TARVOLE_STRIP ${CMAKE_STRIP})
# Reproducible: the same commit gives the same bytes wherever and whenever it is built. The
# package's times are the commit's (SOURCE_DATE_EPOCH, unless it is set), read by cpack when it
# runs (cmake/cpack_checks.cmake).
set(CPACK_TARVOLE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Fails early, naming what to install, where the tools the package needs are missing.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_checks.cmake)
include(CPack)
