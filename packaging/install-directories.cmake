# Run first by cmake --install: makes the directories the install puts files
# in that do not exist yet, 0755. CMake makes them with its default
# directory permissions, but through mkdir, which the builder's umask cuts
# (077 would leave them to root alone). Directories that exist are left as
# they are. Each one made is added to PLOVARIK_MADE_DIRS_FILE, so that the
# uninstall removes it again once it is empty. Reads PLOVARIK_INSTALL_DIRS
# and PLOVARIK_MADE_DIRS_FILE, set by the rule in front of it.
foreach(dir IN LISTS PLOVARIK_INSTALL_DIRS)
	if(NOT IS_ABSOLUTE "${dir}")
		set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
	endif()
	set(path "$ENV{DESTDIR}")
	string(REPLACE "/" ";" parts "${dir}")
	foreach(part IN LISTS parts)
		if(part STREQUAL "")
			continue()
		endif()
		set(path "${path}/${part}")
		if(NOT EXISTS "${path}")
			file(MAKE_DIRECTORY "${path}")
			file(APPEND "${PLOVARIK_MADE_DIRS_FILE}" "${path}\n")
			file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
			     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
		endif()
	endforeach()
endforeach()
