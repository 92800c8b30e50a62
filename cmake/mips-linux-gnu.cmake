# 32-bit MIPS, big-endian, the MIPS of many routers, whose error numbers and
# several flag and ioctl values are MIPS's own: g++-mips-linux-gnu, tests
# under qemu-mips.
set(PLOVARIK_TRIPLE mips-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(PLOVARIK_QEMU_NAME qemu-mips-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
