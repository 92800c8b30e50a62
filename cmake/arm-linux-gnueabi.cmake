# 32-bit ARM with software floating point (Debian's armel), the ABI of old
# ARM boards: g++-arm-linux-gnueabi, tests under qemu-arm.
set(PLOVARIK_TRIPLE arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(PLOVARIK_QEMU_NAME qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
