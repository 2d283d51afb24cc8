# GoogleTest for a cross build.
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
