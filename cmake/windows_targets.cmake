# The Windows programs' resources: the manifest that makes them take and
# give UTF-8 names (activeCodePage, Windows 10 1903 and later), as the
# Linux build does.
set(KOVAN_RC ${CMAKE_BINARY_DIR}/kovan-report.rc)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/program.rc.in ${KOVAN_RC} @ONLY)
target_sources(kovan-report PRIVATE ${KOVAN_RC})

# The panel resource is looked for beside the program first.
add_custom_command(TARGET kovan-report POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${CMAKE_SOURCE_DIR}/resources/ExcelKovanReport.uir $<TARGET_FILE_DIR:kovan-report>/ExcelKovanReport.uir)

# The window: its Win32 run-time, icon and resources.
include(cmake/windows_window.cmake)

# The installer of both programs.
include(cmake/windows_installer.cmake)

if(KOVAN_TESTS)
  enable_testing()
  include(${CMAKE_SOURCE_DIR}/tests/windows.cmake)
endif()
