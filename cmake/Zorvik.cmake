find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# Every build folder compiles through ccache when it is installed, however it was configured, so
# the demo's objects are the tests' and one cache serves every clone and worktree: ccache keys on
# paths relative to the checkout. ZORVIK_CCACHE=OFF (scripts/build-cost) compiles without it.
option(ZORVIK_CCACHE "Compile through ccache when it is installed" ON)
find_program(ZV_CCACHE_PROGRAM ccache)
find_program(ZV_ENV_PROGRAM env)
if(ZORVIK_CCACHE AND ZV_CCACHE_PROGRAM AND ZV_ENV_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZV_ENV_PROGRAM} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
                                  CCACHE_NOHASHDIR=1 ${ZV_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# Protobuf, ICU and SQLite: the shared libraries for every executable but those with the property
# ZV_STATIC_OUTSIDE (the `zorvik` command), which links their static archives. Binding the symbols
# of these C++ libraries cost the dynamic loader about half of a short command's CPU time; from
# the archives the linker binds them once. Protobuf is its lite runtime: the tag manager's messages
# use no descriptors, so nothing registers any at start. The targets are the ones the folders' own find_package
# and pkg_check_modules calls would make (those keep them as defined here).
function(zv_outside_library target)
  cmake_parse_arguments(ARG "" "" "NAMES;EXTRA" ${ARGN})
  set(shared "")
  set(static "")
  foreach(name ${ARG_NAMES})
    find_library(ZV_${name}_SHARED NAMES ${name} REQUIRED)
    find_library(ZV_${name}_STATIC NAMES lib${name}.a REQUIRED)
    list(APPEND shared ${ZV_${name}_SHARED})
    list(APPEND static ${ZV_${name}_STATIC})
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(static_link "$<BOOL:$<TARGET_PROPERTY:ZV_STATIC_OUTSIDE>>")
  foreach(library ${shared})
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES
                 "$<$<NOT:${static_link}>:${library}>")
  endforeach()
  foreach(library ${static} ${ARG_EXTRA})
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES
                 "$<${static_link}:${library}>")
  endforeach()
endfunction()
find_package(ZLIB REQUIRED)
zv_outside_library(protobuf::libprotobuf-lite NAMES protobuf-lite EXTRA Threads::Threads)
zv_outside_library(PkgConfig::ICU NAMES icui18n icuuc icudata EXTRA Threads::Threads m)
zv_outside_library(SQLite::SQLite3 NAMES sqlite3 EXTRA Threads::Threads m)

# zv_library(<target> [SUBDIRS <folders...>] DEPS <libs...> [PRIVATE <libs...>] [TEST_DEPS <libs...>]
#            [SHARDS <n>])
# Builds every .cpp of the calling folder (and of the SUBDIRS beneath it, or beside it as
# ../<folder>, for a library whose folders call each other) except *_test.cpp into a static
# library, and every *_test.cpp into one test executable registered with CTest. DEPS are linked PUBLIC: our own
# libraries and outside ones whose headers ours include. PRIVATE names the outside libraries only
# the .cpp files use: the folders above still link them but do not see their headers. The tests
# see them too.
function(zv_library target)
  cmake_parse_arguments(ARG "" "SHARDS" "SUBDIRS;DEPS;PRIVATE;TEST_DEPS" ${ARGN})
  set(srcs "")
  set(tests "")
  foreach(dir . ${ARG_SUBDIRS})
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(FILTER dir_srcs EXCLUDE REGEX "_test\\.cpp$")
    file(GLOB dir_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
    list(APPEND srcs ${dir_srcs})
    list(APPEND tests ${dir_tests})
  endforeach()
  add_library(${target} STATIC ${srcs})
  set_property(TARGET ${target} PROPERTY ZV_SUBDIRS ${ARG_SUBDIRS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY ZV_LIBRARIES ${target})
  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_PRIVATE} ${ARG_TEST_DEPS} zv_testing
                          GTest::gmock zv_test_main)
    # From the build folder: with ccache's base folder, __FILE__ is relative to it. With SHARDS,
    # the tests are shared among that many entries that run side by side.
    if(NOT ARG_SHARDS)
      add_test(NAME ${target} COMMAND ${target}_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      set_tests_properties(${target} PROPERTIES ENVIRONMENT
                           "ZORVIK_HOME=${CMAKE_BINARY_DIR}/test-home/${target}")
    else()
      math(EXPR last "${ARG_SHARDS} - 1")
      foreach(shard RANGE ${last})
        add_test(NAME ${target}-${shard} COMMAND ${target}_test
                 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
        set_tests_properties(${target}-${shard} PROPERTIES ENVIRONMENT
                             "ZORVIK_HOME=${CMAKE_BINARY_DIR}/test-home/${target}-${shard};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
      endforeach()
    endif()
  endif()
endfunction()

# Adds the listed folders that exist and hold a CMakeLists.txt.
function(zv_add_folders)
  foreach(dir ${ARGN})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Writes the zv_library folders in the order they were added to <file>, one line for each
# library and one for each test executable: "library|test <folder>: <folders it links>".
# A library with sub-folders adds "subfolders <folder>: <its sub-folders>".
# scripts/check-layers reads it.
function(zv_write_layers file)
  get_property(libraries GLOBAL PROPERTY ZV_LIBRARIES)
  foreach(target ${libraries})
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder_${target} ${PROJECT_SOURCE_DIR} ${dir})
  endforeach()
  set(text "")
  foreach(target ${libraries})
    foreach(kind library test)
      set(linker ${target})
      if(kind STREQUAL "test")
        set(linker ${target}_test)
      endif()
      if(TARGET ${linker})
        get_target_property(deps ${linker} LINK_LIBRARIES)
        string(APPEND text "${kind} ${folder_${target}}:")
        foreach(dep ${deps})
          if(dep IN_LIST libraries)
            string(APPEND text " ${folder_${dep}}")
          endif()
        endforeach()
        string(APPEND text "\n")
      endif()
    endforeach()
    get_target_property(subdirs ${target} ZV_SUBDIRS)
    if(subdirs)
      string(APPEND text "subfolders ${folder_${target}}:")
      foreach(sub ${subdirs})
        cmake_path(SET path NORMALIZE "${folder_${target}}/${sub}")
        string(APPEND text " ${path}")
      endforeach()
      string(APPEND text "\n")
    endif()
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# zv_sonames(<out> <library files...>): the sonames of the libraries, space-separated, for a
# layer that opens them at run time instead of linking them.
function(zv_sonames out)
  set(sonames "")
  foreach(library ${ARGN})
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE headers
                    RESULT_VARIABLE failed)
    if(failed OR NOT headers MATCHES "SONAME +([^\n]+)")
      message(FATAL_ERROR "No soname found in ${library}")
    endif()
    string(STRIP "${CMAKE_MATCH_1}" soname)
    string(APPEND sonames "${soname} ")
  endforeach()
  set(${out} "${sonames}" PARENT_SCOPE)
endfunction()

# zv_check_loaded_on_demand(<name> <library target> <soname regex> <function regex>): a test that
# fails when the `zorvik` command needs libraries matching the soname regex at start, or when the
# library target calls a function matching the function regex directly instead of through its
# table of loaded entry points (a direct call would link in the tests, which link the libraries
# for their fixtures).
function(zv_check_loaded_on_demand name library sonames functions)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM}
                   -DARCHIVE=$<TARGET_FILE:${library}> -DEXECUTABLE=$<TARGET_FILE:zorvik>
                   "-DLIBRARY_PATTERN=${sonames}" "-DFUNCTION_PATTERN=${functions}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckLoadedOnDemand.cmake)
endfunction()
