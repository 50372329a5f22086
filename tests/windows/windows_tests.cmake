# The tests of the Windows program: googletest from Debian's source package
# (libgtest-dev) built with the cross compiler, every test run under Wine.

set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

set(zor15_test_platform_support support/support_windows.cpp)
# Wine shows the machine's root as drive Z:; the tests see the build there.
set(zor15_test_root "Z:")

# Tests of POSIX-only behaviour stay on Linux: the connect interposer and its
# escape routes (the Windows guard has windows/test_windows_network_guard.cpp),
# the X11 black box (windows/blackbox.sh drives zor15.exe instead), mount
# namespaces, and imports raced by forked processes.
set(zor15_windows_test_excluded "test_network_guard|test_gui_blackbox|test_gui_faults|test_import")
file(GLOB zor15_windows_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.cpp)

# Black-box runs of zor15.exe and of the zip, driven from this machine's side.
add_test(NAME windows_blackbox
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/blackbox.sh $<TARGET_FILE:zor15> ${PROJECT_BINARY_DIR})
set_tests_properties(windows_blackbox PROPERTIES LABELS "windows;gui" TIMEOUT 600)

# The test programs start Tcl and Tk too: the script library beside them.
add_custom_target(zor15_test_script_library ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${ZOR15_THIRD_PARTY}/lib/tcl8.6" lib/tcl8.6
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${ZOR15_THIRD_PARTY}/lib/tk8.6" lib/tk8.6
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${ZOR15_THIRD_PARTY}/lib/tcl8" lib/tcl8
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
