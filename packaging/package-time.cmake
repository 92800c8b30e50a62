# Read by CPack when it packages. Two packages of one release must be the
# same bytes, built from a git checkout or from a release tarball alike: the
# DEB generator stamps every entry with SOURCE_DATE_EPOCH, which is the date
# of the changelog's newest entry, as Debian's own tools take it, unless the
# caller set one.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
	find_program(PLOVARIK_PARSECHANGELOG dpkg-parsechangelog)
	set(stamp "")
	if(PLOVARIK_PARSECHANGELOG)
		execute_process(COMMAND ${PLOVARIK_PARSECHANGELOG} -l ${CPACK_PLOVARIK_CHANGELOG}
		                -S Timestamp
		                OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
	endif()
	if(stamp MATCHES "^[0-9]+$")
		set(ENV{SOURCE_DATE_EPOCH} ${stamp})
	else()
		message(WARNING "No date from ${CPACK_PLOVARIK_CHANGELOG} (dpkg-parsechangelog, "
		                "from dpkg-dev): the package carries the time of the build")
	endif()
endif()

# What each package needs of the builder's machine, asked before it is made:
# without file, the DEB generator stops with no word of the package to
# install; without dpkg-shlibdeps it makes a package that declares no
# dependencies; without rpmbuild there is no RPM.
# A program is one that may be run, as CPack's own generators take it.
cmake_policy(SET CMP0109 NEW)
set(needed "")
if(CPACK_GENERATOR STREQUAL "DEB")
	set(needed file=file dpkg-shlibdeps=dpkg-dev)
elseif(CPACK_GENERATOR STREQUAL "RPM")
	set(needed rpmbuild=rpm)
endif()
foreach(pair IN LISTS needed)
	string(REPLACE "=" ";" pair "${pair}")
	list(GET pair 0 program)
	list(GET pair 1 package)
	find_program(PLOVARIK_HAS_${program} ${program})
	if(NOT PLOVARIK_HAS_${program})
		message(FATAL_ERROR "The ${CPACK_GENERATOR} package needs ${program}, which is not "
		                    "installed: install the Debian package ${package} (apt-get install "
		                    "${package}). Nothing was packaged by ${CPACK_GENERATOR}.")
	endif()
endforeach()
