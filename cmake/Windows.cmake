# The Windows build (cmake/mingw-w64-x86_64.cmake): wine runs its tests, and
# what the Linux build finds installed is built or pointed at here.

# wine64 lives outside PATH on Debian, in wine's library folder.
find_program(QUELL_WINE wine64 HINTS /usr/lib/wine REQUIRED)
find_program(QUELL_WINESERVER wineserver HINTS /usr/lib/wine REQUIRED)

set(QUELL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
# The tests' virtual X display (wine-session starts it), so a test can open
# windows on a machine with no screen. Without these wine-session says what
# is missing when it starts; building needs neither.
find_program(QUELL_XVFB Xvfb)
find_program(QUELL_XAUTH xauth)
if(NOT QUELL_XVFB)
  set(QUELL_XVFB "")
endif()
if(NOT QUELL_XAUTH)
  set(QUELL_XAUTH "")
endif()
set(QUELL_WINE_SESSION_DIR ${CMAKE_BINARY_DIR}/wine-session.d)
# The session's user of wine's desktop (common/testing/desktop_keeper_win32.cpp).
set(QUELL_DESKTOP_KEEPER ${CMAKE_BINARY_DIR}/bin/quell-desktop-keeper.exe)
# Tests that use that display's foreground, keyboard or screen contents
# (common/testing/window_driver_win32.h) take this lock, so no two of them
# run at once: `DISCOVERY PROPERTIES RESOURCE_LOCK ${QUELL_DISPLAY_LOCK}` in
# quell_add_test_program, or set_tests_properties for an add_test.
set(QUELL_DISPLAY_LOCK wine-display)
# Where such tests keep their screenshots, the run's artefacts.
set(QUELL_SCREENSHOT_DIR ${CMAKE_BINARY_DIR}/screenshots)
file(MAKE_DIRECTORY ${QUELL_SCREENSHOT_DIR})

# The windows' resource scripts (.rc), compiled by mingw's windres.
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-session.in ${CMAKE_BINARY_DIR}/wine-session
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# Listing a test program's cases means starting it under wine: do that when
# ctest runs, never while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The native programs of this tree (build/default/bin) that tests under wine
# drive from the Linux side, such as the simulated boot loader on a
# pseudo-terminal.
set(QUELL_HOST_BIN_DIR "" CACHE PATH "The native build's bin folder (build/default/bin)")

# GoogleTest from Debian's sources, built for the target like our own code.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its warnings are not ours to make errors of.
set_target_properties(gtest gtest_main gmock gmock_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)

# Boost is used header-only (boost/crc.hpp in a test and a benchmark). The
# build machine's /usr/include holds glibc's headers too, so only the boost
# folder is made visible, through a folder of its own.
find_path(QUELL_BOOST_HEADERS boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  NO_DEFAULT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/boost-headers)
file(CREATE_LINK ${QUELL_BOOST_HEADERS}/boost ${CMAKE_BINARY_DIR}/boost-headers/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/boost-headers)

# CLI11 is headers alone, found on the build machine in the same way: only
# its CLI folder is made visible, through a folder of its own, as the
# target Debian's package gives the Linux build (CLI11::CLI11).
find_path(QUELL_CLI11_HEADERS CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  NO_DEFAULT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11-headers)
file(CREATE_LINK ${QUELL_CLI11_HEADERS}/CLI ${CMAKE_BINARY_DIR}/cli11-headers/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11-headers)

# nlohmann/json, headers alone too, reached the same way (the target Debian's
# package gives the Linux build: nlohmann_json::nlohmann_json).
find_path(QUELL_NLOHMANN_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  NO_DEFAULT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/nlohmann-json-headers)
file(CREATE_LINK ${QUELL_NLOHMANN_JSON_HEADERS}/nlohmann
  ${CMAKE_BINARY_DIR}/nlohmann-json-headers/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
  ${CMAKE_BINARY_DIR}/nlohmann-json-headers)
