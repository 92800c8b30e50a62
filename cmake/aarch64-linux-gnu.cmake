# 64-bit ARM (Debian's arm64): g++-aarch64-linux-gnu, tests under qemu-aarch64.
set(PLOVARIK_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PLOVARIK_QEMU_NAME qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
