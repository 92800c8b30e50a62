# 32-bit ARM (Debian's armhf): g++-arm-linux-gnueabihf, tests under qemu-arm.
set(PLOVARIK_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(PLOVARIK_QEMU_NAME qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
