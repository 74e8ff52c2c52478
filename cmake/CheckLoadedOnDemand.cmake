# cmake -DREADELF=... -DNM=... -DARCHIVE=<library.a> -DEXECUTABLE=<zorvik>
#       -DLIBRARY_PATTERN=<soname regex> -DFUNCTION_PATTERN=<function name regex> -P <this file>
# Fails when the executable needs one of the libraries at start or the archive refers to one of
# their functions directly.
execute_process(COMMAND ${READELF} -d ${EXECUTABLE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${EXECUTABLE}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[${LIBRARY_PATTERN}[^]]*\\]" needed "${dynamic}")
if(needed)
  message(FATAL_ERROR "${EXECUTABLE} needs libraries loaded on demand at start:\n${needed}")
endif()

execute_process(COMMAND ${NM} -u ${ARCHIVE} OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${ARCHIVE}")
endif()
string(REGEX MATCHALL "U ${FUNCTION_PATTERN}" direct "${undefined}")
if(direct)
  list(REMOVE_DUPLICATES direct)
  message(FATAL_ERROR "${ARCHIVE} calls libraries loaded on demand directly, not through its "
                      "table:\n${direct}")
endif()
message(STATUS "no NEEDED ${LIBRARY_PATTERN} in ${EXECUTABLE}; no direct call in ${ARCHIVE}")
