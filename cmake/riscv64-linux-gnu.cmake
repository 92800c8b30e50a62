# 64-bit RISC-V (Debian's riscv64): g++-riscv64-linux-gnu, tests under
# qemu-riscv64.
set(PLOVARIK_TRIPLE riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(PLOVARIK_QEMU_NAME qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
