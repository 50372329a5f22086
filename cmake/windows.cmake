# The Windows program: third-party libraries built from Debian's source
# packages (cmake/windows-third-party.sh), linked statically into one
# zor15.exe that needs no DLL beside the system's own.

set(ZOR15_THIRD_PARTY "${PROJECT_SOURCE_DIR}/build/windows/third-party"
    CACHE PATH "Where the Windows third-party libraries are built")
if(NOT EXISTS "${ZOR15_THIRD_PARTY}/.complete-1")
  message(STATUS "Building the Windows third-party libraries into ${ZOR15_THIRD_PARTY}")
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/cmake/windows-third-party.sh" "${ZOR15_THIRD_PARTY}"
    RESULT_VARIABLE third_party_status)
  if(NOT third_party_status EQUAL 0)
    message(FATAL_ERROR "The Windows third-party build failed (${third_party_status})")
  endif()
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${ZOR15_THIRD_PARTY}")

find_package(SQLiteCpp REQUIRED PATHS "${ZOR15_THIRD_PARTY}" NO_DEFAULT_PATH)

# Tcl and Tk as static libraries, with what they need from Windows.
file(GLOB zor15_tcl_library "${ZOR15_THIRD_PARTY}/lib/libtcl86*.a")
file(GLOB zor15_tk_library "${ZOR15_THIRD_PARTY}/lib/libtk86*.a")
list(FILTER zor15_tcl_library EXCLUDE REGEX "stub")
list(FILTER zor15_tk_library EXCLUDE REGEX "stub")
add_library(zor15_tcltk INTERFACE)
target_include_directories(zor15_tcltk SYSTEM INTERFACE "${ZOR15_THIRD_PARTY}/include")
target_compile_definitions(zor15_tcltk INTERFACE STATIC_BUILD)
target_link_libraries(zor15_tcltk INTERFACE
  ${zor15_tk_library} ${zor15_tcl_library} "${ZOR15_THIRD_PARTY}/lib/libtclstub86.a"
  netapi32 userenv ws2_32 gdi32 comdlg32 imm32 comctl32 shell32 uuid ole32 oleaut32 advapi32
  user32 winspool)

enable_language(RC)

# No MinGW runtime DLLs: libstdc++, libgcc and winpthread go into the program.
add_link_options(-static -static-libgcc -static-libstdc++)
# GCC 12 warns of an overlapping memcpy inside std::string concatenation at -O2
# where there is none (its bug 105329).
add_compile_options(-Wno-restrict)
# The sources are UTF-8; so are the narrow strings of the program.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# The executable's icon, version, manifest and Tk's own resources; a window
# program (no console opens with it), which still writes to the standard
# streams it is given or to the console it was started from.
function(zor15_windows_executable target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/windows/zor15.rc)
  file(WRITE ${PROJECT_BINARY_DIR}/generated/zor15_version.rc.h
    "#define ZOR15_VERSION \"${PROJECT_VERSION}\"\n"
    "#define ZOR15_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0\n")
  target_include_directories(${target} PRIVATE ${ZOR15_THIRD_PARTY}/rc ${PROJECT_BINARY_DIR}/generated)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  # The script library beside the built program too, as in the zip, so that
  # the tests run the program where it was built.
  foreach(library tcl8.6 tk8.6 tcl8)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory
        "${ZOR15_THIRD_PARTY}/lib/${library}" "$<TARGET_FILE_DIR:${target}>/lib/${library}")
  endforeach()
endfunction()

# The one download: zor15.exe, the Tcl/Tk script library it reads from the lib
# folder beside it, and a short Japanese README, in zor15-<version>-windows-x64.zip.
function(zor15_windows_package)
  install(DIRECTORY "${ZOR15_THIRD_PARTY}/lib/tcl8.6" "${ZOR15_THIRD_PARTY}/lib/tk8.6"
    DESTINATION lib COMPONENT portable
    # Time zones and clock messages: the program reads Japan time itself.
    PATTERN "tzdata" EXCLUDE
    PATTERN "msgs" EXCLUDE
    PATTERN "demos" EXCLUDE
    PATTERN "images" EXCLUDE
    PATTERN "*.a" EXCLUDE)
  install(DIRECTORY "${ZOR15_THIRD_PARTY}/lib/tcl8" DESTINATION lib COMPONENT portable)
  install(FILES "${PROJECT_SOURCE_DIR}/src/windows/README.txt" DESTINATION . COMPONENT portable)
  set(CPACK_GENERATOR ZIP PARENT_SCOPE)
  set(CPACK_PACKAGE_FILE_NAME "zor15-${PROJECT_VERSION}-windows-x64" PARENT_SCOPE)
endfunction()
