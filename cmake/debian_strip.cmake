# Run by cpack once the package's files are in place: strips the binary as Debian's dh_strip
# does (no symbols the loader does not need, no .comment or .note section), which lintian's
# pedantic checks expect of a package.
set(binary ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/tarvole)
if(EXISTS ${binary})
  execute_process(COMMAND ${CPACK_TARVOLE_STRIP} --remove-section=.comment --remove-section=.note
                          --strip-unneeded ${binary}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
