# The download: the program in bin/ and the content folder in repo/ beside it, so that the
# program started from its own folder (as a double-click on Windows starts it) finds ../repo/.
# A ZIP for Windows, a .tar.gz elsewhere; each unpacks into one folder named after the package.
install(TARGETS webserver RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/repo/ DESTINATION repo)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(packageSystem windows)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER ${CMAKE_SYSTEM_NAME} packageSystem)
endif()
set(CPACK_PACKAGE_NAME webserver)
set(CPACK_PACKAGE_FILE_NAME webserver-${packageSystem}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
