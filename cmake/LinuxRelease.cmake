# The Linux release, from CMakeLists.txt:
#
#   cmake --install build --prefix /usr   the installed layout (GNUInstallDirs):
#       bin/Quillob, bin/quillob-reg, share/man/man1/{Quillob,quillob-reg}.1.gz,
#       share/doc/quillob/{README.txt,copyright,changelog.Debian.gz,examples/},
#       share/applications/Quillob.desktop, share/icons/hicolor/<n>x<n>/apps/Quillob.png
#   scripts/release linux                 both packages, the same bytes from
#                                         any folder (into dist/):
#       quillob_<version>-<revision>_<arch>.deb   that layout under /usr
#       Quillob-<version>-linux-<cpu>.tar.gz      the portable folder: Quillob,
#           quillob-reg, Quillob.ini and notes.txt beside it, README.txt,
#           share/ (the desktop entry and the icons, as installed)
#
# The tarball's rules are the `portable` component, left out of a plain
# install. Nothing goes to the prefix's root. This file also writes what
# scripts/release needs besides the layouts: release/control (the Debian
# control file, Installed-Size and Depends left to it) and release/names
# (the packages' file names). `(cd build && cpack)` still packs a tree for a
# look (cmake/CPackLinux.cmake.in), not as a release: its archives carry
# the build's times and the umask's modes. packaging/linux/NOTES.md
# explains what lintian says of the package.
include(GNUInstallDirs)

set(QUILLOB_DEB_REVISION 1)
set(QUILLOB_DEB_VERSION ${PROJECT_VERSION}-${QUILLOB_DEB_REVISION})
# The owner's to set; also the changelog's signature.
set(QUILLOB_DEB_MAINTAINER "Quillob maintainers <maintainers@quillob.invalid>"
    CACHE STRING "The Debian package's Maintainer field")
# Shown in the man pages; the date of the changelog's entry.
set(QUILLOB_DATE "2026-12-15")
# The runtime packages the tarball's README names (Widgets pulls in Qt's
# Gui, its platform plugins and Core); the Debian package gets its own
# from dpkg-shlibdeps. scripts/check installs exactly these on a clean
# Debian before it runs the tarball.
set(QUILLOB_RUNTIME_PACKAGES "libqt6widgets6 libsqlite3-0")

set(linux_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
set(release_dir ${CMAKE_BINARY_DIR}/release)
configure_file(${linux_dir}/README.txt ${release_dir}/README.txt @ONLY)

# Man pages and the changelog, gzip'ed without a name or a time stamp so
# the package is the same from build to build.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(quillob_gzip source target)
  configure_file(${source} ${release_dir}/${target} @ONLY)
  execute_process(COMMAND ${GZIP_PROGRAM} -9nf ${release_dir}/${target} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
quillob_gzip(${linux_dir}/Quillob.1 Quillob.1)
quillob_gzip(${linux_dir}/quillob-reg.1 quillob-reg.1)
quillob_gzip(${linux_dir}/debian/changelog changelog.Debian)

set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillob)
set(man1dir ${CMAKE_INSTALL_MANDIR}/man1)

# `reg` in the build tree, quillob-reg once installed: a name of its own
# in /usr/bin. Stripped as install(TARGETS) strips (cmake --install
# --strip, CPack).
function(quillob_install_reg destination)
  install(PROGRAMS $<TARGET_FILE:reg> DESTINATION ${destination} RENAME quillob-reg ${ARGN})
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\"
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/quillob-reg\")
  endif()" ${ARGN})
endfunction()

# The installed layout.
install(TARGETS Quillob RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
quillob_install_reg(${CMAKE_INSTALL_BINDIR})
install(FILES ${release_dir}/Quillob.1.gz ${release_dir}/quillob-reg.1.gz DESTINATION ${man1dir})
install(FILES ${release_dir}/README.txt ${linux_dir}/debian/copyright
              ${release_dir}/changelog.Debian.gz DESTINATION ${docdir})
install(FILES samples/Quillob.ini samples/notes.txt DESTINATION ${docdir}/examples)
# The desktop entry names the window (its id is the window's app_id and
# WM_CLASS) and gives it its icon, in the hicolor theme at every size
# scripts/make-icon writes.
set(icon_sizes 16 22 24 32 48 64 128 256)
function(quillob_install_desktop share)
  install(FILES ${linux_dir}/Quillob.desktop DESTINATION ${share}/applications ${ARGN})
  foreach(n IN LISTS icon_sizes)
    install(FILES ${PROJECT_SOURCE_DIR}/platform/resources/hicolor/${n}x${n}/apps/Quillob.png
            DESTINATION ${share}/icons/hicolor/${n}x${n}/apps ${ARGN})
  endforeach()
endfunction()
quillob_install_desktop(${CMAKE_INSTALL_DATAROOTDIR})

# The portable folder.
install(TARGETS Quillob RUNTIME DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
quillob_install_reg(. COMPONENT portable EXCLUDE_FROM_ALL)
install(FILES samples/Quillob.ini samples/notes.txt ${release_dir}/README.txt
        DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
quillob_install_desktop(share COMPONENT portable EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_NAME Quillob)
set(CPACK_PACKAGE_VENDOR "The Quillob project")
set(CPACK_PACKAGE_CONTACT "${QUILLOB_DEB_MAINTAINER}")
set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackLinux.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackLinux.cmake.in ${CMAKE_BINARY_DIR}/CPackLinux.cmake @ONLY)

set(CPACK_DEBIAN_PACKAGE_NAME quillob)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLOB_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLOB_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clean a text file of a fixed set of punctuation characters")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillob is a small unattended utility: each run reads its settings file,
cuts the text file named there to a limit, applies eleven fixed character
replacements (double quotes, parentheses and braces removed; semicolons,
slashes, backslashes, question marks and tabs turned into spaces; pairs of
spaces removed) and writes the result beside the input as Mod followed by
the input's name. It is meant for cron jobs and systemd timers, and runs
headless when there is no display.

quillob-reg shows and sets the two registry values the program reads at
start, with the syntax of the Windows command reg.")

# The release's control file, its description the one above in Debian's
# form (a blank line is " ."), and the file names scripts/release uses.
find_program(DPKG_PROGRAM dpkg)
if(DPKG_PROGRAM)
  execute_process(COMMAND ${DPKG_PROGRAM} --print-architecture OUTPUT_VARIABLE QUILLOB_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
else()
  set(QUILLOB_DEB_ARCH unknown)  # no Debian package without dpkg
endif()
string(REPLACE "\n\n" "\n.\n" QUILLOB_DEB_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
string(REPLACE "\n" "\n " QUILLOB_DEB_DESCRIPTION " ${QUILLOB_DEB_DESCRIPTION}")
configure_file(${linux_dir}/debian/control.in ${release_dir}/control @ONLY)
file(CONFIGURE OUTPUT ${release_dir}/names CONTENT
  "QUILLOB_DEB=quillob_${QUILLOB_DEB_VERSION}_${QUILLOB_DEB_ARCH}.deb
QUILLOB_TARBALL=Quillob-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz
")

set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
