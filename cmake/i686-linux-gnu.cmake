# 32-bit x86 (Debian's i386): g++-i686-linux-gnu, whose binaries the x86-64
# host runs natively, so that address-space limits are the kernel's own
# (qemu-user ignores them). The binaries load the cross compiler's C library
# from /usr/i686-linux-gnu, which needs neither g++-multilib (which apt
# removes the ARM cross compilers for) nor an i386 architecture in dpkg.
set(PLOVARIK_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PLOVARIK_NATIVE ON)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT
        "-Wl,--dynamic-linker=/usr/${PLOVARIK_TRIPLE}/lib/ld-linux.so.2 -Wl,-rpath,/usr/${PLOVARIK_TRIPLE}/lib")
