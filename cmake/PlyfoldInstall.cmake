# Install rules and the Debian package.
#
#   cmake --install build --prefix P     (DESTDIR=... works too)
#
# puts P/bin/plyfold, P/share/man/man1/plyfold.1 and the completion scripts for bash, zsh
# and fish where each shell looks below P. Test programs are not installed. On Windows only
# the program is installed.
#
# With PLYFOLD_DEBIAN_PACKAGE (tools/package sets it) the layout follows Debian's policy:
# the manual page compressed, zsh's script in vendor-completions, the copyright file and a
# changelog in share/doc/plyfold; `cpack -G DEB` in the build directory then makes the .deb.

include(GNUInstallDirs)

option(PLYFOLD_DEBIAN_PACKAGE "Install in the layout of a Debian package" OFF)
if(PLYFOLD_DEBIAN_PACKAGE)
  set(plyfold_zsh_dir ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(plyfold_zsh_dir ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()

install(TARGETS plyfold RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  return()
endif()

set(plyfold_man_dir ${CMAKE_INSTALL_MANDIR}/man1)
if(PLYFOLD_MANUAL)
  install(FILES ${PLYFOLD_MANUAL} DESTINATION ${plyfold_man_dir})
endif()
install(FILES completions/plyfold.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME plyfold)
install(FILES completions/_plyfold DESTINATION ${plyfold_zsh_dir})
install(FILES completions/plyfold.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

if(NOT PLYFOLD_DEBIAN_PACKAGE)
  return()
endif()

# Debian's copyright file: the licence text of LICENSE, in the machine-readable format.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE plyfold_license)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" plyfold_license "${plyfold_license}")
string(REGEX REPLACE "\n+$" "" plyfold_license "${plyfold_license}")
string(REPLACE "\n\n" "\n.\n" plyfold_license "${plyfold_license}")
string(REPLACE "\n" "\n " plyfold_license " ${plyfold_license}")
configure_file(packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
set(plyfold_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/plyfold)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${plyfold_doc_dir})
install(FILES packaging/changelog DESTINATION ${plyfold_doc_dir})

# Manual pages and changelogs are compressed in a Debian package, without a time stamp.
install(CODE "
  foreach(file \"${plyfold_man_dir}/plyfold.1\" \"${plyfold_doc_dir}/changelog\")
    execute_process(COMMAND gzip -9nf \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plyfold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The plyfold developers <plyfold@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "gather the files of a source tree into one text file")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "plyfold walks a directory tree and, for every file whose name ends in\n"
       "a given suffix, appends a section with the file's path and content to\n"
       "one output file, optionally compacting each file's whitespace into one\n"
       "line. It runs from the command line or as a small form in the terminal.")
# Debian's name for the target's architecture, also in a cross build.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(plyfold_deb_arch amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(plyfold_deb_arch arm64)
else()
  message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_PACKAGE_FILE_NAME plyfold_${PROJECT_VERSION}_${plyfold_deb_arch})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${plyfold_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the libraries the program needs among this machine's packages, so in a
# cross build the dependencies are computed beforehand from the target's library packages and
# given here (tools/package --arm64 does that).
set(PLYFOLD_DEBIAN_DEPENDS "" CACHE STRING
    "The package's dependencies, for a cross build (computed by dpkg-shlibdeps when empty)")
if(PLYFOLD_DEBIAN_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${PLYFOLD_DEBIAN_DEPENDS})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
