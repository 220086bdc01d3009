# What the Windows build installs and packs: tarvole.exe, the README, doc/windows.md and the
# licence, side by side, in a ZIP (cpack -G ZIP). The manual page has no place there.
install(TARGETS tarvole RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/windows.md DESTINATION .)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
endif()
# Only the program: GoogleTest's own install rules stay out of the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME windows-x86_64)
set(CPACK_PACKAGE_VENDOR "TARVOLE developers")
set(CPACK_STRIP_FILES ON)
include(CPack)
