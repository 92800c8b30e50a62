# Run by CPack on the staged files before it builds each package: drops the
# compiler's identification (.comment) from the binaries, which Debian's
# tools strip as well, puts what an RPM distribution keeps elsewhere than
# Debian where it looks for it, and gives every directory of the package
# 0755, which mkdir under the builder's umask may not have.
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(binary IN LISTS binaries)
	execute_process(COMMAND ${CPACK_PLOVARIK_STRIP} --remove-section=.comment ${binary}
	                COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# An RPM distribution's zsh reads site-functions, and its packages' licences
# are in /usr/share/licenses (%license), not in Debian's copyright file.
if(CPACK_GENERATOR STREQUAL "RPM")
	set(share "${CPACK_TEMPORARY_DIRECTORY}/usr/share")
	file(MAKE_DIRECTORY "${share}/zsh/site-functions" "${share}/licenses/plovarik")
	file(RENAME "${share}/zsh/vendor-completions/_plovarik" "${share}/zsh/site-functions/_plovarik")
	file(REMOVE_RECURSE "${share}/zsh/vendor-completions")
	file(REMOVE "${share}/doc/plovarik/copyright")
	file(COPY_FILE "${CPACK_PLOVARIK_LICENSE}" "${share}/licenses/plovarik/LICENSE")
endif()
file(GLOB_RECURSE directories LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS directories ITEMS "${CPACK_TEMPORARY_DIRECTORY}")
	if(IS_DIRECTORY "${path}")
		file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
		     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
	endif()
endforeach()
