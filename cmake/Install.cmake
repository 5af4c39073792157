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

if(QUELL_BUILD_FLASHALGO)
  install(FILES ${FLASHALGO_ELF} ${FLASHALGO_FLM} ${FLASHALGO_PROBE_RS_YAML}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/quelltools/flashalgo)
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
# it. help2man takes the version from the project, not from the program.
find_program(QUELL_HELP2MAN help2man REQUIRED)
set(man_pages ${PROJECT_SOURCE_DIR}/packaging/man/crcsum.1)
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
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  # The windows' --help comes from Qt's parser, which has no room for exit
  # statuses; their pages take them from a section file of ours.
  set(include)
  set(include_file)
  if(program MATCHES "^(uartprog|hidprog)-quel")
    set(include_file ${PROJECT_SOURCE_DIR}/packaging/man/${CMAKE_MATCH_1}-window.h2m)
    set(include --include=${include_file})
  endif()
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    # The windows print their help without a display; offscreen keeps a
    # build machine with none from ever trying to open one.
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${QUELL_HELP2MAN} --no-info
            --version-string=${PROJECT_VERSION} "--name=${man_name_${program}}"
            --section=1 --source=quelltools ${include} --output=${page} $<TARGET_FILE:${program}>
    DEPENDS ${program} ${include_file}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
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
