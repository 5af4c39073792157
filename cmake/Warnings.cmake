# Warnings are errors in every build of the host programs. The flash
# algorithm has its own flags in its sub-build (cmake/arm-none-eabi.cmake).
function(quell_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
    # -Wnull-dereference stays off: GCC 12 reports false positives inside libstdc++.
    -Wnon-virtual-dtor -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
endfunction()

# Same set, relaxed where generated code (Qt's moc) cannot follow it.
function(quell_set_warnings_qt target)
  quell_set_warnings(${target})
  target_compile_options(${target} PRIVATE -Wno-old-style-cast -Wno-useless-cast)
endfunction()
