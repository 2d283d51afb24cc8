# The download: the program in bin/ and the content folder in repo/ beside it, so that the
# program started from its own folder (as a double-click on Windows starts it) finds ../repo/.
# A ZIP for Windows, a .tar.gz elsewhere; each unpacks into one folder named after the package.
# Beside them, README.txt (how to start and stop it, what it serves, who can reach it) and the
# guide for interface authors; on Windows with CR LF line ends, as Windows editors expect.
install(TARGETS webserver RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/repo/ DESTINATION repo)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(packageSystem windows)
  set(packageLineEnds CRLF)
  set(packageReadme ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER ${CMAKE_SYSTEM_NAME} packageSystem)
  set(packageLineEnds UNIX)
  set(packageReadme ${PROJECT_SOURCE_DIR}/packaging/README-linux.txt)
endif()
set(packageTexts ${CMAKE_BINARY_DIR}/package-texts)
configure_file(${packageReadme} ${packageTexts}/README.txt @ONLY NEWLINE_STYLE ${packageLineEnds})
configure_file(${PROJECT_SOURCE_DIR}/docs/interface-guide.md ${packageTexts}/interface-guide.md
               @ONLY NEWLINE_STYLE ${packageLineEnds})
install(FILES ${packageTexts}/README.txt ${packageTexts}/interface-guide.md DESTINATION .)
set(CPACK_PACKAGE_NAME webserver)
set(CPACK_PACKAGE_FILE_NAME webserver-${packageSystem}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
