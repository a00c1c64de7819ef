# What `cmake --install` puts in place and what `cpack -G DEB` packs: the
# program and its manual page, nothing else.
include(GNUInstallDirs)
install(TARGETS ekv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/ekv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The version the program's banner shows; the package check compares them.
set(EKV_VERSION "2.41a")

set(CPACK_PACKAGE_NAME ekv)
set(CPACK_PACKAGE_VERSION ${EKV_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line file archiver for EKV archives")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "EKV creates, updates, lists, tests and extracts archives in the EKV format,\n"
       "with LZ77 compression and a CRC-32 for every member. It keeps the DOS\n"
       "conventions of its commands, switches, messages and archive format, and\n"
       "runs as a native Linux program: set EKV_SW=-ju to type Linux paths.")
set(CPACK_PACKAGE_CONTACT "EKV developers")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime dependencies are those of the binary as built (dpkg-shlibdeps
# reads its shared libraries), not a list kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_dependencies.cmake)
include(CPack)
