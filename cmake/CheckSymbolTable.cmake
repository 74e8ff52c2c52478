# cmake -DREADELF=... -DEXECUTABLE=<zorvik> -P <this file>
# Fails when the executable lost its symbol table (crash reports would lose the names of its
# functions) or exports its own functions again (the loader would search them at every start).
execute_process(COMMAND ${READELF} --section-headers --wide ${EXECUTABLE} OUTPUT_VARIABLE sections
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${EXECUTABLE}")
endif()
if(NOT sections MATCHES "\\.symtab +SYMTAB")
  message(FATAL_ERROR "${EXECUTABLE} has no symbol table: is it stripped?")
endif()
execute_process(COMMAND ${READELF} --dyn-syms --wide ${EXECUTABLE} OUTPUT_VARIABLE exported
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${EXECUTABLE}")
endif()
if(exported MATCHES "FUNC +GLOBAL +DEFAULT +[0-9]+ main\n")
  message(FATAL_ERROR "${EXECUTABLE} exports its own functions")
endif()
message(STATUS "${EXECUTABLE} keeps its symbol table and exports none of its own functions")
