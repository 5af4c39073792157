# What every target of the host programs gets, and the one way a test
# program is made.
#
# Warnings are not errors here: the developer presets (CMakePresets.json)
# set CMAKE_COMPILE_WARNING_AS_ERROR, so a packager's newer compiler with
# new warnings still builds. The flash algorithm has its own flags in its
# sub-build (cmake/arm-none-eabi.cmake).

option(QUELL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUELL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Headers are included by their path from the top of the tree
# ("uartprog/core/burn.h"), so namesakes in different programs never
# collide. A library hands that folder on to what links it; which header a
# layer may include is proven by cmake/check_layers.py, not by the paths.
function(quell_target target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  else()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
    # -Wnull-dereference stays off: GCC 12 reports false positives inside libstdc++.
    -Wnon-virtual-dtor -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
endfunction()

# Same set, relaxed where generated code (Qt's moc) cannot follow it.
function(quell_target_qt target)
  quell_target(${target})
  target_compile_options(${target} PRIVATE -Wno-old-style-cast -Wno-useless-cast)
endfunction()

# A GoogleTest program and its cases in CTest:
#   quell_add_test_program(name SOURCES a.cpp ... [LINKS lib ...]
#     [DEFINITIONS NAME="value" ...] [DEPENDS target ...] [NO_MAIN]
#     [DISCOVERY option ...])
# LINKS are linked privately beside gtest_main (gtest alone with NO_MAIN, for
# a program with a main of its own); DEPENDS are programs the tests run as
# processes; DISCOVERY goes to gtest_discover_tests as it is.
function(quell_add_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_MAIN" "" "SOURCES;LINKS;DEFINITIONS;DEPENDS;DISCOVERY")
  add_executable(${name} ${arg_SOURCES})
  if(arg_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${arg_LINKS} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${arg_LINKS} GTest::gtest_main)
  endif()
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  quell_target(${name})
  gtest_discover_tests(${name} ${arg_DISCOVERY})
endfunction()
