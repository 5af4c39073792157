# Toolchain for the Cortex-M0 target: Debian's gcc-arm-none-eabi, bare metal.
#
# Only the instruction set and the calling convention live here. The flags that make an image
# position independent belong to the flash algorithm and sit in its own sub-build, and none of the
# host build's flags (sanitizers, warnings for C++) ever reach this compiler: the target is built
# as a separate CMake project.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

find_program(ARM_NONE_EABI_GCC arm-none-eabi-gcc REQUIRED)
set(CMAKE_C_COMPILER ${ARM_NONE_EABI_GCC})
set(CMAKE_ASM_COMPILER ${ARM_NONE_EABI_GCC})

# A test program cannot be linked without a linker script of our own, so compiler checks stop at
# a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# ARMv6-M Thumb, no FPU. The same flags go to the link so that the driver picks the thumb/v6-m
# multilib of libgcc.
set(QUELL_ARM_CPU_FLAGS "-mcpu=cortex-m0 -mthumb -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${QUELL_ARM_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${QUELL_ARM_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${QUELL_ARM_CPU_FLAGS}")

# Look for programs on the build machine, for everything else nowhere but the target's own tree.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
