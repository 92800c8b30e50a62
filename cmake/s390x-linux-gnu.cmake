# 64-bit IBM Z (Debian's s390x), big-endian: g++-s390x-linux-gnu, tests
# under qemu-s390x.
set(PLOVARIK_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(PLOVARIK_QEMU_NAME qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
