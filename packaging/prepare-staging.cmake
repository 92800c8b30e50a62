# Run by CPack on the staged files before it builds the package: drops the
# compiler's identification (.comment) from the binaries, which Debian's
# tools strip as well.
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(binary IN LISTS binaries)
	execute_process(COMMAND ${CPACK_PLOVARIK_STRIP} --remove-section=.comment ${binary}
	                COMMAND_ERROR_IS_FATAL ANY)
endforeach()
