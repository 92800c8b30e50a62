# cmake -DPLOVARIK_BUILD_DIR=BUILD -P packaging/uninstall.cmake: removes what
# every cmake --install from BUILD put in place, in whichever prefix, since
# the last uninstall: the files installed_files.txt names, then the
# directories the installs made (install_directories.txt), deepest first,
# each where nothing else has come to live in it. A directory that was there
# before is left, and so is one that holds anything not installed.
set(installed_files "${PLOVARIK_BUILD_DIR}/installed_files.txt")
set(made "${PLOVARIK_BUILD_DIR}/install_directories.txt")
if(NOT EXISTS "${installed_files}")
	message(FATAL_ERROR "nothing to remove: ${installed_files} is missing; install first")
endif()
file(STRINGS "${installed_files}" files)
list(REMOVE_DUPLICATES files)
foreach(installed IN LISTS files)
	if(EXISTS "${installed}" OR IS_SYMLINK "${installed}")
		message(STATUS "Removing: ${installed}")
		file(REMOVE "${installed}")
	endif()
endforeach()
if(EXISTS "${made}")
	file(STRINGS "${made}" directories)
	list(REMOVE_DUPLICATES directories)
	# A directory sorts after its parent: in descending order, before it.
	list(SORT directories ORDER DESCENDING)
	foreach(directory IN LISTS directories)
		file(GLOB left LIST_DIRECTORIES true "${directory}/*" "${directory}/.*")
		if(IS_DIRECTORY "${directory}" AND left STREQUAL "")
			message(STATUS "Removing: ${directory}/")
			file(REMOVE_RECURSE "${directory}")
		endif()
	endforeach()
	file(REMOVE "${made}")
endif()
file(REMOVE "${installed_files}")
