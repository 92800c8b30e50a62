# The RPM package, made by CPack's RPM generator from the same install as
# the Debian one: cpack -G RPM in a build directory, or cmake --workflow
# --preset package. Read by packaging/debian.cmake before it includes CPack;
# packaging/prepare-staging.cmake moves what an RPM distribution keeps
# elsewhere than Debian.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE ISC)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_VENDOR "The Plovarik developers")
# An RPM's summary starts with a capital, a Debian synopsis does not.
set(CPACK_RPM_PACKAGE_SUMMARY
        "Send a command line or a file to an inherited descriptor in one write")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The licence where RPM distributions keep every package's: %license.
set(CPACK_PLOVARIK_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/plovarik/LICENSE")
# Directories the base system owns (the filesystem package), which the
# package puts files in but must not own. The completions' directories it
# does own, beside each shell's own package, so that removing it takes them
# where no shell is installed.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1
        /usr/share/licenses)
# What rpmbuild would do after the install is done already: the binary is
# stripped, the man page and changelog compressed (and its brp-compress,
# a bash script run by Debian's dash, fails there).
# The Packager tag is the maintainer, as the Debian package's field is.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define __spec_install_post /bin/true
%define packager ${PLOVARIK_MAINTAINER}")
# Its dependencies (the C library's versions) are what rpmbuild finds in
# the binary.
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)

# The changelog, in RPM's form, made from packaging/changelog, Debian's:
# each entry's heading line is its trailer's date, name and version, each
# item a line starting with "- ".
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog debian_lines)
set(rpm_changelog "")
set(entry "")
foreach(line IN LISTS debian_lines)
	if(line MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\)")
		set(version ${CMAKE_MATCH_1})
		set(entry "")
	elseif(line MATCHES "^  \\* (.*)")
		string(APPEND entry "- ${CMAKE_MATCH_1}\n")
	elseif(line MATCHES "^    (.*)")
		string(APPEND entry "  ${CMAKE_MATCH_1}\n")
	elseif(line MATCHES "^ -- (.+)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
		string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} "
		       "${CMAKE_MATCH_5} ${CMAKE_MATCH_1} - ${version}-${CPACK_RPM_PACKAGE_RELEASE}\n"
		       "${entry}\n")
	endif()
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog "${rpm_changelog}")
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog)
