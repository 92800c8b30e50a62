# 64-bit POWER, little-endian (Debian's ppc64el), whose real machines have
# 64 KiB pages: g++-powerpc64le-linux-gnu, tests under qemu-ppc64le.
set(PLOVARIK_TRIPLE powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(PLOVARIK_QEMU_NAME qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
