# Read by CPack when it packages. Two packages of one commit must be the
# same bytes: the DEB generator stamps every entry with SOURCE_DATE_EPOCH,
# which is the commit's date unless the caller set one.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
	execute_process(COMMAND git -C "${CPACK_PLOVARIK_SOURCE_DIR}" log -1 --format=%ct
	                OUTPUT_VARIABLE commit_date OUTPUT_STRIP_TRAILING_WHITESPACE
	                ERROR_QUIET RESULT_VARIABLE failed)
	if(NOT failed AND commit_date)
		set(ENV{SOURCE_DATE_EPOCH} ${commit_date})
	endif()
endif()
