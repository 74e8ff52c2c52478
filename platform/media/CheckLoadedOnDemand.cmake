# cmake -DREADELF=... -DNM=... -DARCHIVE=<libzv_media.a> -DEXECUTABLE=<zorvik> -P <this file>
# Fails when the executable needs a decoding library at start or the media library refers to one
# of their functions directly.
set(library_pattern "lib(av[a-z]*|sw[a-z]*|postproc)\\.so")
execute_process(COMMAND ${READELF} -d ${EXECUTABLE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${EXECUTABLE}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[${library_pattern}[^]]*\\]" needed "${dynamic}")
if(needed)
  message(FATAL_ERROR "${EXECUTABLE} needs the decoding libraries at start:\n${needed}")
endif()

execute_process(COMMAND ${NM} -u ${ARCHIVE} OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${ARCHIVE}")
endif()
string(REGEX MATCHALL "U (av|avio|avcodec|avformat|avutil|swr|sws|swresample|swscale)_[A-Za-z0-9_]+"
       direct "${undefined}")
if(direct)
  list(REMOVE_DUPLICATES direct)
  message(FATAL_ERROR "${ARCHIVE} calls the decoding libraries directly, not through "
                      "FFmpegLibrary:\n${direct}")
endif()
message(STATUS "no NEEDED decoding library in ${EXECUTABLE}; no direct call in ${ARCHIVE}")
