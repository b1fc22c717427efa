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


# The installer, kovan-result-viewer-VERSION-setup.exe, made with NSIS from
# installer/kovan-result-viewer.nsi.in over stripped copies of the programs.
# Built with the programs when makensis is there: the tests run it.
find_program(KOVAN_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH)
find_program(KOVAN_MINGW_STRIP x86_64-w64-mingw32-strip NO_CMAKE_FIND_ROOT_PATH)
if(KOVAN_MAKENSIS AND KOVAN_MINGW_STRIP)
  set(KOVAN_INSTALLER ${CMAKE_BINARY_DIR}/kovan-result-viewer-${PROJECT_VERSION}-setup.exe)
  set(KOVAN_STAGE ${CMAKE_BINARY_DIR}/installer-stage)
  set(KOVAN_WINDOW_EXE ${KOVAN_STAGE}/ExcelKovanReport.exe)
  set(KOVAN_REPORT_EXE ${KOVAN_STAGE}/kovan-report.exe)
  set(KOVAN_PANEL_FILE ${CMAKE_SOURCE_DIR}/resources/ExcelKovanReport.uir)
  set(KOVAN_README ${CMAKE_SOURCE_DIR}/README.md)
  set(KOVAN_EXAMPLES ${CMAKE_SOURCE_DIR}/examples)
  configure_file(${CMAKE_SOURCE_DIR}/installer/kovan-result-viewer.nsi.in ${CMAKE_BINARY_DIR}/kovan-result-viewer.nsi
                 @ONLY)
  add_custom_command(OUTPUT ${KOVAN_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KOVAN_STAGE}
    COMMAND ${KOVAN_MINGW_STRIP} -o ${KOVAN_WINDOW_EXE} $<TARGET_FILE:ExcelKovanReport>
    COMMAND ${KOVAN_MINGW_STRIP} -o ${KOVAN_REPORT_EXE} $<TARGET_FILE:kovan-report>
    COMMAND ${KOVAN_MAKENSIS} -V2 -NOCD ${CMAKE_BINARY_DIR}/kovan-result-viewer.nsi
    DEPENDS ExcelKovanReport kovan-report ${CMAKE_BINARY_DIR}/kovan-result-viewer.nsi ${KOVAN_PANEL_FILE}
            ${KOVAN_README}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Making the installer"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS ${KOVAN_INSTALLER})
endif()

if(KOVAN_TESTS)
  enable_testing()
  include(${CMAKE_SOURCE_DIR}/tests/windows.cmake)
endif()
