# cmake -DPLOVARIK_BUILD_DIR=BUILD -P packaging/uninstall.cmake: removes what
# cmake --install from BUILD put in place, the files its manifest names, then
# the directories the install made (install_directories.txt), deepest first,
# each where nothing else has come to live in it. A directory that was there
# before is left, and so is one that holds anything not installed.
set(manifest "${PLOVARIK_BUILD_DIR}/install_manifest.txt")
set(made "${PLOVARIK_BUILD_DIR}/install_directories.txt")
if(NOT EXISTS "${manifest}")
	message(FATAL_ERROR "nothing to remove: ${manifest} is missing; install first")
endif()
file(STRINGS "${manifest}" files)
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
