# The installed version: compiled into the program, and written beside it as
# resources/version, which a package manager replaces when it installs another
# version (the running program compares the two). The Debian package passes
# its own version (with the revision); a plain build is the project's version.
set(QUILLMEADOW_VERSION "" CACHE STRING "The installed version (default: the project's version)")
set(quillmeadow_installed_version "${QUILLMEADOW_VERSION}")
if(NOT quillmeadow_installed_version)
  set(quillmeadow_installed_version "${PROJECT_VERSION}")
endif()
# What the program accepts in the file (src/update/installed_version.cpp).
string(LENGTH "${quillmeadow_installed_version}" version_length)
if(NOT quillmeadow_installed_version MATCHES "^[0-9][0-9A-Za-z.+~:-]*$" OR version_length GREATER 64)
  message(FATAL_ERROR "QUILLMEADOW_VERSION=${quillmeadow_installed_version} is not a version: a digit first, "
    "then letters, digits and . + ~ : -, at most 64 characters")
endif()
# The package copies each version's server files there (its postinst), and
# the program runs its server from its own version's copy.
set(QUILLMEADOW_VERSION_FOLDERS "" CACHE PATH
  "Where the package keeps each installed version's server files (empty: the files beside the program are used)")
if(QUILLMEADOW_VERSION_FOLDERS AND NOT QUILLMEADOW_VERSION_FOLDERS MATCHES "^/[A-Za-z0-9._/-]+$")
  message(FATAL_ERROR "QUILLMEADOW_VERSION_FOLDERS must be an absolute path of letters, digits and . _ / -")
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/update/build_version.cpp.in
  ${CMAKE_BINARY_DIR}/generated/build_version.cpp @ONLY)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/resources/version CONTENT "${quillmeadow_installed_version}\n" @ONLY)
