# What `cmake --install` and the Debian package put where. The programs are
# named here by target so that no folder's CMakeLists has to know about
# packaging; tests and benchmarks are never installed.
include(GNUInstallDirs)

set(QUELL_INSTALLED_PROGRAMS crcsum uartprog-cli uartsim hidprog-cli)
if(QUELL_BUILD_FLASHALGO)
  list(APPEND QUELL_INSTALLED_PROGRAMS flashalgo-check)
endif()
set(QUELL_INSTALLED_WINDOWS)
if(QUELL_BUILD_GUI)
  set(QUELL_INSTALLED_WINDOWS uartprog-quellard uartprog-quelline hidprog-quellard hidprog-quelline)
endif()
install(TARGETS ${QUELL_INSTALLED_PROGRAMS} ${QUELL_INSTALLED_WINDOWS}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The flash algorithm with the relocated link the installed flashalgo-check
# proves it by, and the folder's README, which says how.
if(QUELL_BUILD_FLASHALGO)
  install(FILES ${FLASHALGO_ELF} ${FLASHALGO_RELOCS_ELF} ${FLASHALGO_FLM} ${FLASHALGO_PROBE_RS_YAML}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/quelltools/flashalgo)
  install(FILES ${PROJECT_SOURCE_DIR}/flashalgo/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/flashalgo)
  # lintian takes Cortex-M0 firmware under /usr/share for a misplaced
  # program; the file says why it is not one.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quelltools)
endif()

# One desktop entry per window, with the icon in the hicolor theme.
if(QUELL_BUILD_GUI)
  foreach(window ${QUELL_INSTALLED_WINDOWS})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/desktop/${window}.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/quelltools-uartprog.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${PROJECT_SOURCE_DIR}/hidprog/gui/resources/isp_icon.xpm
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
    RENAME quelltools-hidprog.xpm)
endif()

# Manual pages: crcsum's is written (its command line has no --help); the
# others are made from each program's own --help, so they cannot drift from
# it. help2man takes the version from the project, not from the program, and
# runs each program through packaging/man/help_for_man.py, which hands it the
# usage block in the one form it makes a SYNOPSIS of (a wrapper named as the
# program, since help2man names the page after what it runs). Every page is
# installed compressed, as Debian wants them (gzip -9, no name or time kept).
find_program(QUELL_HELP2MAN help2man REQUIRED)
find_program(QUELL_GZIP gzip REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages)
function(quell_compressed file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${QUELL_GZIP} -9 -n -k -f ${file}
    DEPENDS ${file}
    VERBATIM)
endfunction()
configure_file(${PROJECT_SOURCE_DIR}/packaging/man/crcsum.1 ${man_dir}/crcsum.1 COPYONLY)
quell_compressed(${man_dir}/crcsum.1)
list(APPEND man_pages ${man_dir}/crcsum.1.gz)
set(man_name_uartprog-cli "burn a firmware image through the serial boot loader")
set(man_name_uartsim "simulated serial boot loader on a pseudo-terminal")
set(man_name_hidprog-cli "update a chip through its USB HID boot loader")
set(man_name_flashalgo-check "check the flash algorithm image for a debug probe's host")
set(man_name_uartprog-quellard "serial programmer window for the QUELLARD")
set(man_name_uartprog-quelline "serial programmer window for the QUELLINE")
set(man_name_hidprog-quellard "USB HID programmer dialog for the QUELLARD")
set(man_name_hidprog-quelline "USB HID programmer dialog for the QUELLINE")
foreach(program ${QUELL_INSTALLED_PROGRAMS} ${QUELL_INSTALLED_WINDOWS})
  if(program STREQUAL "crcsum")
    continue()
  endif()
  set(page ${man_dir}/${program}.1)
  set(runner ${man_dir}/run/${program})
  file(GENERATE OUTPUT ${runner}
    CONTENT "#!/bin/sh\nexec \"${Python3_EXECUTABLE}\" \"${PROJECT_SOURCE_DIR}/packaging/man/help_for_man.py\" \"$<TARGET_FILE:${program}>\" \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  # The windows' --help comes from Qt's parser, which has no room for their
  # buttons, keys and exit statuses; their pages take them from a section
  # file of ours.
  set(include)
  set(include_file)
  if(program MATCHES "^(uartprog|hidprog)-quel")
    set(include_file ${PROJECT_SOURCE_DIR}/packaging/man/${CMAKE_MATCH_1}-window.h2m)
    set(include --include=${include_file})
  endif()
  add_custom_command(OUTPUT ${page}
    # The windows print their help without a display; offscreen keeps a
    # build machine with none from ever trying to open one.
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${QUELL_HELP2MAN} --no-info
            --version-string=${PROJECT_VERSION} "--name=${man_name_${program}}"
            --section=1 --source=quelltools ${include} --output=${page} ${runner}
    DEPENDS ${program} ${runner} ${include_file}
            ${PROJECT_SOURCE_DIR}/packaging/man/help_for_man.py
    COMMENT "Manual page of ${program}"
    VERBATIM)
  quell_compressed(${page})
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
add_test(NAME packaging.ManPagesAreCompressedWithASynopsisAndTheWindowsControls
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/man/check_man_pages.py ${man_pages})

# The documents: this README; the licence as Debian's machine-readable
# copyright file, made from LICENSE so that the two cannot differ; and the
# package's changelog, compressed as the pages are.
set(doc_dir ${CMAKE_BINARY_DIR}/doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]*)")
  message(FATAL_ERROR "LICENSE names no copyright holder")
endif()
set(license_holder "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" license_start)
if(license_start LESS 0)
  message(FATAL_ERROR "LICENSE is not the MIT (Expat) licence the copyright file says")
endif()
string(SUBSTRING "${license}" ${license_start} -1 license_text)
string(STRIP "${license_text}" license_text)
# A blank line of the text is " ." in the copyright file, every other line is
# indented by one space.
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
file(WRITE ${doc_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: quelltools\n"
  "\n"
  "Files: *\n"
  "Copyright: ${license_holder}\n"
  "License: Expat\n"
  " ${license_text}\n")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${doc_dir}/changelog COPYONLY)
quell_compressed(${doc_dir}/changelog)
add_custom_target(documents ALL DEPENDS ${doc_dir}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${doc_dir}/copyright ${doc_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package (./run package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelltools)
set(CPACK_PACKAGE_VENDOR "the quelltools authors")
set(CPACK_PACKAGE_CONTACT "the quelltools authors <quelltools@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware flashing tools for the QUELLARD and QUELLINE parts")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Firmware flashing tools for the QUELLARD and QUELLINE Cortex-M0 parts\n\
uartprog burns a raw image through the chip's serial boot loader, hidprog\n\
through its USB HID boot loader (window and command line each), crcsum\n\
prints an image's size and CRC-16, and the flash algorithm is shipped as an\n\
ELF, a CMSIS .FLM and a probe-rs target description for debug probes.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends is worked out from the shared libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# What the shared libraries do not say: Qt finds its window-system plugins at
# run time, and the HID dialog's font is a Ming face.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-arphic-uming")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
