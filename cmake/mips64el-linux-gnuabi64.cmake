# 64-bit MIPS, little-endian, n64 ABI (Debian's mips64el), whose error
# numbers and several flag and ioctl values are MIPS's own:
# g++-mips64el-linux-gnuabi64, tests under qemu-mips64el.
set(PLOVARIK_TRIPLE mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(PLOVARIK_QEMU_NAME qemu-mips64el-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
