# The window on Windows: the Win32 run-time (platform/ui/ui_win.cpp) over
# the same panel file the Qt window loads, with the icon made from the SVG
# and the programs' manifest in its resources. Included from
# windows_targets.cmake.

add_library(kovan_ui_win OBJECT platform/ui/ui_win.cpp platform/ui/panel_file.cpp)
target_compile_definitions(kovan_ui_win PRIVATE KOVAN_DATA_FROM_BIN="${KOVAN_DATA_FROM_BIN}")
target_link_libraries(kovan_ui_win PUBLIC comctl32 comdlg32 ole32 shell32 gdi32 user32)
add_library(kovan_ui_win_testing OBJECT platform/ui/ui_win_testing.cpp platform/ui/ui_script_testing.cpp)

# The icon: the SVG drawn by librsvg at the sizes Windows asks for (the
# 256-pixel one kept as PNG inside the .ico, as Windows Vista and later read
# it), packed into one .ico with icoutils' icotool. ImageMagick cannot read
# this SVG without librsvg's delegate, which Debian builds it without.
find_program(KOVAN_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KOVAN_ICOTOOL icotool REQUIRED)
set(KOVAN_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/kovan-result-viewer.svg)
set(KOVAN_ICO ${CMAKE_BINARY_DIR}/kovan-result-viewer.ico)
set(KOVAN_ICON_PNGS)
set(KOVAN_ICON_COMMANDS)
foreach(size 16 24 32 48 64 256)
  set(png ${CMAKE_BINARY_DIR}/icon/${size}.png)
  list(APPEND KOVAN_ICON_COMMANDS COMMAND ${KOVAN_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${KOVAN_ICON_SVG})
  if(size EQUAL 256)
    list(APPEND KOVAN_ICON_PNGS --raw=${png})
  else()
    list(APPEND KOVAN_ICON_PNGS ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${KOVAN_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icon
  ${KOVAN_ICON_COMMANDS}
  COMMAND ${KOVAN_ICOTOOL} -c -o ${KOVAN_ICO} ${KOVAN_ICON_PNGS}
  DEPENDS ${KOVAN_ICON_SVG}
  COMMENT "Making the window's icon"
  VERBATIM)
add_custom_target(kovan-icon DEPENDS ${KOVAN_ICO})

# The version resource's four numbers.
foreach(part MAJOR MINOR PATCH)
  set(KOVAN_VERSION_${part} ${PROJECT_VERSION_${part}})
  if(NOT KOVAN_VERSION_${part})
    set(KOVAN_VERSION_${part} 0)
  endif()
endforeach()
set(KOVAN_WINDOW_RC ${CMAKE_BINARY_DIR}/ExcelKovanReport.rc)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/window.rc.in ${KOVAN_WINDOW_RC} @ONLY)
set_source_files_properties(${KOVAN_WINDOW_RC} PROPERTIES OBJECT_DEPENDS ${KOVAN_ICO})

# WIN32: a program of the GUI subsystem, which opens no console window.
add_executable(ExcelKovanReport WIN32 app/main.cpp ${KOVAN_WINDOW_RC})
add_dependencies(ExcelKovanReport kovan-icon)
kovan_link(ExcelKovanReport kovan_ui_win)
target_link_libraries(ExcelKovanReport PRIVATE kovan_app kovan_program kovan_status_panel kovan_ui_script)
add_custom_command(TARGET ExcelKovanReport POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${CMAKE_SOURCE_DIR}/resources/ExcelKovanReport.uir $<TARGET_FILE_DIR:ExcelKovanReport>/ExcelKovanReport.uir)
