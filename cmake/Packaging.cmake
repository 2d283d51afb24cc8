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

# The package's guide is the repository's, less what is there only for a reader of the repository
# (its tests and folders, which the package lacks), marked by a line
# "<!-- repository only -->" before and "<!-- end repository only -->" after.
set(repositoryGuide ${PROJECT_SOURCE_DIR}/docs/interface-guide.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${repositoryGuide})
file(READ ${repositoryGuide} packageGuide)
set(repositoryOnly "<!-- repository only -->\n")
set(repositoryOnlyEnd "<!-- end repository only -->\n")
string(FIND "${packageGuide}" "${repositoryOnly}" cutFrom)
while(cutFrom GREATER -1)
  string(SUBSTRING "${packageGuide}" ${cutFrom} -1 rest)
  string(FIND "${rest}" "${repositoryOnlyEnd}" cutLength)
  if(cutLength EQUAL -1)
    message(FATAL_ERROR "${repositoryGuide}: \"${repositoryOnly}\" without its end")
  endif()
  string(LENGTH "${repositoryOnlyEnd}" endLength)
  math(EXPR restFrom "${cutLength} + ${endLength}")
  string(SUBSTRING "${packageGuide}" 0 ${cutFrom} kept)
  string(SUBSTRING "${rest}" ${restFrom} -1 rest)
  set(packageGuide "${kept}${rest}")
  string(FIND "${packageGuide}" "${repositoryOnly}" cutFrom)
endwhile()
file(WRITE ${packageTexts}/interface-guide.md.in "${packageGuide}")
configure_file(${packageTexts}/interface-guide.md.in ${packageTexts}/interface-guide.md
               @ONLY NEWLINE_STYLE ${packageLineEnds})
install(FILES ${packageTexts}/README.txt ${packageTexts}/interface-guide.md DESTINATION .)
set(CPACK_PACKAGE_NAME webserver)
set(CPACK_PACKAGE_FILE_NAME webserver-${packageSystem}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
