find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# zv_library(<target> DEPS <libs...> [TEST_DEPS <libs...>])
# Builds every .cpp of the calling folder except *_test.cpp into a static library, and every
# *_test.cpp into one test executable registered with CTest.
function(zv_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} zv_testing
                          GTest::gmock GTest::gtest_main)
    # From the build folder: with ccache's base folder, __FILE__ is relative to it.
    add_test(NAME ${target} COMMAND ${target}_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT
                         "ZORVIK_HOME=${CMAKE_BINARY_DIR}/test-home/${target}")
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
