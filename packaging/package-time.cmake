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
