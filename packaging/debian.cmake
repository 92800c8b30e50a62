# The Debian package, made by CPack's DEB generator, and the RPM package
# beside it (packaging/rpm.cmake): cpack in a build directory, or cmake
# --workflow --preset package.
set(PLOVARIK_MAINTAINER "The Plovarik developers <plovarik@example.org>"
        CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME plovarik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PLOVARIK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
        "send a command line or a file to an inherited descriptor in one write")
set(CPACK_PACKAGE_DESCRIPTION
        "plovarik sends one piece of data to a descriptor that its caller holds
open (a serial line, a pipe, a socket, a file): either its command-line
words as one line ended by CR LF, or the whole content of a file, byte for
byte. It writes the payload with a single write, so that it is one message
on a datagram or seqpacket socket and atomic on a pipe up to PIPE_BUF, and
its exit status tells exactly how the write went, short writes included.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/package-time.cmake)
set(CPACK_PLOVARIK_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prepare-staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/member-modes.cmake)
set(CPACK_PLOVARIK_STRIP ${CMAKE_STRIP})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PLOVARIK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The architecture comes from dpkg, the dependencies from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(${CMAKE_CURRENT_LIST_DIR}/rpm.cmake)
include(CPack)
