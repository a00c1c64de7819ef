# Run by cpack before it builds a package: without dpkg-shlibdeps and file,
# CPack would make a Debian package that names no dependencies at all.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(EKV_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(EKV_FILE file)
  if(NOT EKV_DPKG_SHLIBDEPS OR NOT EKV_FILE)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps (package dpkg-dev) and file "
                        "to find the libraries ekv depends on")
  endif()
endif()
