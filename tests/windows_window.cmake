# The window's tests in the Windows build, run under Wine (included from
# tests/windows.cmake, whose wine fixture, GoogleTest and test helpers they
# use).

# The Win32 run-time through its test seams, with the main panel's
# callbacks: the Qt window's cases, the layout, names through the shell's
# drop, the registry across a restart. It carries the window's resources
# (the manifest's UTF-8 code page and DPI awareness), as the window does.
add_executable(platform_win_test ${CMAKE_SOURCE_DIR}/tests/platform_win_test.cpp ${KOVAN_WINDOW_RC})
target_link_libraries(platform_win_test PRIVATE kovan_core kovan_program kovan_platform kovan_xlsx kovan_ui_win kovan_test_support
                      kovan_status_panel kovan_ui_win_testing kovan_host_testing kovan_import_testing kovan_app gtest)
add_dependencies(platform_win_test kovan-icon)
add_custom_command(TARGET platform_win_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${CMAKE_SOURCE_DIR}/resources/ExcelKovanReport.uir $<TARGET_FILE_DIR:platform_win_test>/ExcelKovanReport.uir)

# Both under Wine in a fresh prefix of their own, on an Xvfb of their own
# (started with -displayfd): the run-time's unit tests, and the window
# driven as a person would, with one screenshot for the README.
foreach(suite RunTimeUnitTests WindowUnderWine)
  add_test(NAME windows.window.${suite} COMMAND ${KOVAN_PYTHON3} run_suite.py test_window_wine.${suite}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
  set_tests_properties(windows.window.${suite} PROPERTIES LABELS windows TIMEOUT 600 SKIP_RETURN_CODE 77
    ENVIRONMENT "KOVAN_BUILD=${CMAKE_BINARY_DIR};KOVAN_SCREENSHOT=${CMAKE_BINARY_DIR}/window-windows.png;PYTHONDONTWRITEBYTECODE=1")
endforeach()

# The window and its test program import only DLLs that Windows ships.
add_test(NAME windows.imports.window
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/check-imports ${CMAKE_OBJDUMP} $<TARGET_FILE:ExcelKovanReport>
                 $<TARGET_FILE:platform_win_test>)
set_tests_properties(windows.imports.window PROPERTIES LABELS windows)
