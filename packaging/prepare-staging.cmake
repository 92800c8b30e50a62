# Run by CPack on the staged files before it builds the package: drops the
# compiler's identification (.comment) from the binaries, which Debian's
# tools strip as well, and gives every directory of the package 0755, which
# mkdir under the builder's umask may not have.
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(binary IN LISTS binaries)
	execute_process(COMMAND ${CPACK_PLOVARIK_STRIP} --remove-section=.comment ${binary}
	                COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB_RECURSE directories LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS directories ITEMS "${CPACK_TEMPORARY_DIRECTORY}")
	if(IS_DIRECTORY "${path}")
		file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
		     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
	endif()
endforeach()
