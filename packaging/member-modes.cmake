# Run by CPack after it has made the package. The members of a .deb's ar
# archive (debian-binary, control.tar.gz, data.tar.gz) are files CPack
# writes under the builder's umask, and their modes go into the archive's
# member headers: under umask 077 they would read 0600, making another
# package of the same bytes within. Each header's mode field, bytes 40 to 47
# of its 60, is set to 100644, what dpkg-deb itself writes.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
	if(NOT package MATCHES "\\.deb$")
		continue()
	endif()
	file(SIZE "${package}" total)
	# After the archive's magic, "!<arch>\n".
	set(header 8)
	while(header LESS total)
		math(EXPR modeAt "${header} + 40")
		math(EXPR sizeAt "${header} + 48")
		file(READ "${package}" size OFFSET ${sizeAt} LIMIT 10)
		string(STRIP "${size}" size)
		if(NOT size MATCHES "^[0-9]+$")
			message(FATAL_ERROR "${package}: no member header at byte ${header}")
		endif()
		execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
		                sh "${package}" ${modeAt} COMMAND_ERROR_IS_FATAL ANY)
		# Each member's data is padded to an even length.
		math(EXPR header "${header} + 60 + ${size} + ${size} % 2")
	endwhile()
endforeach()
