# GoogleTest for a cross build, and test programs that run as a whole under the emulator.
#
# The GoogleTest of the build machine is of no use to a program built for another system, so it is
# built from Debian's sources (package googletest) together with the tests.
set(WEBSERVER_GOOGLETEST_SOURCE /usr/src/googletest
    CACHE PATH "GoogleTest sources built for a cross build")
if(NOT EXISTS ${WEBSERVER_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${WEBSERVER_GOOGLETEST_SOURCE} (package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# On Windows GoogleTest uses the system's own threads and locks.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${WEBSERVER_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(library gtest gtest_main gmock gmock_main)
  # Its headers are not ours: our warnings, as errors, are not theirs to meet.
  get_target_property(headers ${library} INTERFACE_INCLUDE_DIRECTORIES)
  set_target_properties(${library} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${headers}")
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()

include(GoogleTest)

# A program built for another system cannot be asked for its tests while it is being built, and
# starting the emulator once per test would cost seconds each. So each test program is one test,
# run under CMAKE_CROSSCOMPILING_EMULATOR, with the labels and properties it was given; its time
# limit covers the whole program.
set(WEBSERVER_CROSS_TEST_TIMEOUT 600 CACHE STRING "Least time limit of one cross-built test program")
function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
    "WORKING_DIRECTORY;TEST_PREFIX;TEST_SUFFIX;TEST_LIST;DISCOVERY_TIMEOUT;DISCOVERY_MODE;XML_OUTPUT_DIR"
    "EXTRA_ARGS;PROPERTIES")
  set(name ${arg_TEST_PREFIX}${target}${arg_TEST_SUFFIX})
  set(candidate ${name})
  set(number 1)
  while(TEST ${candidate})
    math(EXPR number "${number} + 1")
    set(candidate ${name}_${number})
  endwhile()
  set(name ${candidate})
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${target} ${arg_EXTRA_ARGS}
           WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  if(arg_PROPERTIES)
    set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
  endif()
  get_test_property(${name} TIMEOUT timeout)
  if(NOT timeout OR timeout LESS WEBSERVER_CROSS_TEST_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${WEBSERVER_CROSS_TEST_TIMEOUT})
  endif()
  if(arg_TEST_LIST)
    set(${arg_TEST_LIST} ${name} PARENT_SCOPE)
  endif()
endfunction()
