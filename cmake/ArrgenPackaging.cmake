# cpack: a Debian package (cpack -G DEB), a tarball (cpack -G TGZ, with
# ARRGEN_FULLY_STATIC for a binary that runs on any x86-64 Linux), and on
# Windows a zip (cpack -G ZIP). The version comes from project(VERSION).
# With SOURCE_DATE_EPOCH set, two builds of one commit give identical files.
set(CPACK_PACKAGE_NAME arrgen)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "arrgen developers")
set(CPACK_PACKAGE_CONTACT "arrgen developers <arrgen@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn any file into a C array")
set(CPACK_PACKAGE_DESCRIPTION
  "arrgen converts any file into C source text: a NAME_SIZE macro and an\n"
  "unsigned char array holding every byte in hexadecimal, so that a C or C++\n"
  "program compiles the file's bytes in instead of reading the file at run\n"
  "time. OutFile is replaced only by a complete text. A CMake package with\n"
  "arrgen_embed() is included.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_PACKAGE_FILE_NAME "arrgen-${PROJECT_VERSION}-windows-x86_64")
  set(CPACK_GENERATOR ZIP)
else()
  # A cross toolchain file names the processor as release files do (armhf).
  if(NOT ARRGEN_PACKAGE_PROCESSOR)
    set(ARRGEN_PACKAGE_PROCESSOR "${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${ARRGEN_PACKAGE_PROCESSOR}" ARRGEN_PLATFORM)
  set(CPACK_PACKAGE_FILE_NAME "arrgen-${PROJECT_VERSION}-${ARRGEN_PLATFORM}")
  set(CPACK_GENERATOR "DEB;TGZ")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The staging tree is finished by a script of ours: the man page gzipped, the
# Debian documents, plain-text documents for the archives, and every file's
# time set to SOURCE_DATE_EPOCH.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/ArrgenPackageStaging.cmake")
# And the Debian package's own members made independent of the umask.
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/ArrgenPackagePost.cmake")
set(CPACK_ARRGEN_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_ARRGEN_BINARY_DIR "${PROJECT_BINARY_DIR}")
include(CPack)
