# What every cross build with Debian's cross compilers shares: the compiler
# g++-TRIPLE, the target's libraries in /usr/TRIPLE, and qemu-user
# (qemu-user-static) to run the target's binaries, the tests among them.
# A toolchain file sets PLOVARIK_TRIPLE, CMAKE_SYSTEM_PROCESSOR and
# PLOVARIK_QEMU_NAME (or PLOVARIK_NATIVE, for a target the host runs
# itself), then includes this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${PLOVARIK_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${PLOVARIK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT PLOVARIK_NATIVE)
	find_program(PLOVARIK_QEMU ${PLOVARIK_QEMU_NAME} REQUIRED)
	set(CMAKE_CROSSCOMPILING_EMULATOR ${PLOVARIK_QEMU} -L /usr/${PLOVARIK_TRIPLE})
endif()
