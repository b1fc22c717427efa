# The Windows installer, kovan-result-viewer-VERSION-setup.exe, made with
# NSIS from the stripped programs (resources/windows/installer.nsi.in).
# Included from windows_targets.cmake after both programs are defined.
find_program(KOVAN_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(KOVAN_STRIP ${KOVAN_MINGW_TRIPLE}-strip REQUIRED)

set(KOVAN_STAGE ${CMAKE_BINARY_DIR}/installer)
set(KOVAN_SETUP ${CMAKE_BINARY_DIR}/kovan-result-viewer-${PROJECT_VERSION}-setup.exe)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/installer.nsi.in ${KOVAN_STAGE}/installer.nsi @ONLY)
file(GLOB KOVAN_EXAMPLES ${CMAKE_SOURCE_DIR}/examples/*/*)
add_custom_command(OUTPUT ${KOVAN_SETUP}
  COMMAND ${KOVAN_STRIP} -o ${KOVAN_STAGE}/ExcelKovanReport.exe $<TARGET_FILE:ExcelKovanReport>
  COMMAND ${KOVAN_STRIP} -o ${KOVAN_STAGE}/kovan-report.exe $<TARGET_FILE:kovan-report>
  COMMAND ${KOVAN_MAKENSIS} -V2 -NOCD ${KOVAN_STAGE}/installer.nsi
  DEPENDS ExcelKovanReport kovan-report ${KOVAN_STAGE}/installer.nsi ${KOVAN_ICO}
          ${CMAKE_SOURCE_DIR}/resources/ExcelKovanReport.uir ${CMAKE_SOURCE_DIR}/README.md ${KOVAN_EXAMPLES}
  COMMENT "Making the installer"
  VERBATIM)
add_custom_target(kovan-installer ALL DEPENDS ${KOVAN_SETUP})
