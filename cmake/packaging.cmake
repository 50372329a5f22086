# What `cmake --build --preset package --target package` makes from the release
# build: a portable archive, and on Linux a Debian package.
#  - The archive holds the program at its top; it reads role-settings.json from
#    the folder it lies in.
#  - The Debian package puts the program in /usr/lib/zor15 with a link in
#    /usr/bin. Settings belong in /etc on Debian, never in /usr (which may be
#    read-only and is the package manager's), so /usr/lib/zor15/role-settings.json
#    is a link to /etc/zor15/role-settings.json: the rule "beside the executable"
#    holds, and the administrator writes the file in /etc.

install(TARGETS zor15 RUNTIME DESTINATION . COMPONENT portable)
install(FILES README.md DESTINATION . COMPONENT portable)

set(CPACK_PACKAGE_NAME zor15)
set(CPACK_PACKAGE_VENDOR "ZOR 1.5 developers")
set(CPACK_PACKAGE_CONTACT "ZOR 1.5 developers <zor15@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline case register for the desktop")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR TGZ)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-per-generator.cmake)

if(UNIX AND NOT APPLE)
  set(deb_staging ${CMAKE_BINARY_DIR}/deb)
  file(MAKE_DIRECTORY ${deb_staging})
  file(CREATE_LINK ../lib/zor15/zor15 ${deb_staging}/zor15 SYMBOLIC)
  file(CREATE_LINK /etc/zor15/role-settings.json ${deb_staging}/role-settings.json SYMBOLIC)
  # Debian wants the changelog compressed at the highest level, without a time stamp.
  execute_process(
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
    OUTPUT_FILE ${deb_staging}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/zor15.1
    OUTPUT_FILE ${deb_staging}/zor15.1.gz COMMAND_ERROR_IS_FATAL ANY)

  install(TARGETS zor15 RUNTIME DESTINATION lib/zor15 COMPONENT deb)
  install(FILES ${deb_staging}/role-settings.json DESTINATION lib/zor15 COMPONENT deb)
  install(FILES ${deb_staging}/zor15 DESTINATION bin COMPONENT deb)
  install(FILES ${deb_staging}/zor15.1.gz DESTINATION share/man/man1 COMPONENT deb)
  install(FILES packaging/zor15.desktop DESTINATION share/applications COMPONENT deb)
  install(FILES packaging/zor15.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT deb)
  install(FILES packaging/copyright ${deb_staging}/changelog.gz
          DESTINATION share/doc/zor15 COMPONENT deb)

  list(APPEND CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The summary above is the synopsis; this is the paragraph under it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "ZOR 1.5 keeps cases in a local SQLite file, each under one of fourteen\n\
fixed roles. Cases are added by hand or imported all-or-nothing from strict\n\
JSON command files that are validated and previewed first. The program\n\
refuses every network connection and saves nothing from 23:00 to 07:00\n\
Japan time. Its whole interface is Japanese.")
  # The libraries are read off the executable; the window's Japanese text
  # needs a CJK font, which no library asks for, and Tcl and Tk, which the
  # window loads when it starts.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, libtcl8.6, libtk8.6")
endif()

if(WIN32)
  # The zip of the Windows program instead: cmake/windows.cmake.
  zor15_windows_package()
endif()

include(CPack)
cpack_add_component(portable)
cpack_add_component(deb)
