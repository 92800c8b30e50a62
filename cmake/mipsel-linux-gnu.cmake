# 32-bit MIPS, little-endian (Debian's mipsel), whose error numbers and
# several flag and ioctl values are MIPS's own: g++-mipsel-linux-gnu, tests
# under qemu-mipsel.
set(PLOVARIK_TRIPLE mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(PLOVARIK_QEMU_NAME qemu-mipsel-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
