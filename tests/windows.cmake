# The tests of the Windows build, run under Wine by ctest (the toolchain
# file's CMAKE_CROSSCOMPILING_EMULATOR). GoogleTest is built from Debian's
# sources, as no MinGW build of it is packaged. Each test program is one
# test here, not one per test case: every Wine process costs a start.
#
# One fresh Wine prefix per ctest run, made by the wine.prefix fixture
# (wineboot takes some seconds; the tests then share it; a failed boot is
# tried once more on an emptied prefix, as one was seen to fail under load
# and pass again). The test cases
# that need what only POSIX has (FIFOs, modes, fork, Python's readers) are
# not built here; the Windows equivalents of the files layer's promises are
# in system_test and in the end-to-end suite (tests/windows/e2e_windows.py).
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(KOVAN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KOVAN_WINE_ENVIRONMENT "WINEPREFIX=${KOVAN_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
find_program(KOVAN_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

if(KOVAN_WINE64)
  add_test(NAME wine.prefix
           COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${KOVAN_WINEPREFIX} WINEDEBUG=-all
                   WINEDLLOVERRIDES=mscoree,mshtml= sh -c "rm -rf \"$WINEPREFIX\" && ${KOVAN_WINE64} wineboot -i || { wineserver -k; wineserver -w; rm -rf \"$WINEPREFIX\" && ${KOVAN_WINE64} wineboot -i; }")
  set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine)
endif()

add_library(kovan_test_support OBJECT ${CMAKE_SOURCE_DIR}/tests/test_support.cpp
            ${CMAKE_SOURCE_DIR}/tests/test_support_win.cpp)
target_link_libraries(kovan_test_support PUBLIC gtest)

# One test program, run under Wine from its folder (the panel file is
# found beside it). LINUX_ONLY names the test cases left out here: those
# that read a workbook back with openpyxl (Python is Linux's) or need a
# locale that Windows names otherwise.
function(kovan_windows_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LINUX_ONLY" ${ARGN})
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/${name}.cpp ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kovan_core kovan_program kovan_platform kovan_xlsx kovan_ui_headless kovan_test_support
                        kovan_status_panel kovan_ui_headless_testing kovan_host_testing kovan_import_testing gtest
                        gtest_main)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            ${CMAKE_SOURCE_DIR}/resources/ExcelKovanReport.uir $<TARGET_FILE_DIR:${name}>/ExcelKovanReport.uir)
  set(filter "*")
  if(T_LINUX_ONLY)
    list(JOIN T_LINUX_ONLY ":" skipped)
    set(filter "*-${skipped}")
  endif()
  add_test(NAME windows.${name} COMMAND ${name} --gtest_brief=1 --gtest_filter=${filter})
  set_tests_properties(windows.${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${KOVAN_WINE_ENVIRONMENT}"
                       LABELS windows)
endfunction()

kovan_windows_test(system_test)
kovan_windows_test(sheet_test)
kovan_windows_test(automation_test)
kovan_windows_test(import_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/baseline_test.cpp ${CMAKE_SOURCE_DIR}/reports/report_docs.cpp
  LINUX_ONLY Record.NumbersIgnoreTheUsersLocale Facts.OneEntryPerRunFromTheVerdictsOfItsSheet
             Reports.EveryReasonIsTheOneRecordedWhereItArose
             Baseline.MoreMissingRunsThanTheSheetHasRowsListWhatFitsAndCountTheRest)
kovan_windows_test(html_test SOURCES ${CMAKE_SOURCE_DIR}/cli/cli_series.cpp)

# kovan-report.exe and the test programs import only DLLs that Windows ships.
add_test(NAME windows.imports
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/check-imports ${CMAKE_OBJDUMP} $<TARGET_FILE:kovan-report>
                 $<TARGET_FILE:system_test>)
# The test is a Linux script: no emulator.
set_tests_properties(windows.imports PROPERTIES LABELS windows)

# The end-to-end suite: kovan-report.exe under Wine beside the Linux build's
# kovan-report on the same files (in a prefix of its own, made fresh).
set(KOVAN_LINUX_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH "The Linux build the Windows programs are compared with")
find_program(KOVAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_test(NAME windows.e2e COMMAND ${KOVAN_PYTHON3} -m unittest -v e2e_windows
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/windows)
set_tests_properties(windows.e2e PROPERTIES LABELS windows TIMEOUT 900
                     ENVIRONMENT "KOVAN_WIN_BUILD=${CMAKE_BINARY_DIR};KOVAN_BUILD=${KOVAN_LINUX_BUILD}")

# The window's tests: the Win32 run-time's unit tests and the window driven
# with xdotool, each under Wine in a prefix and on an Xvfb of its own, and
# its import table.
include(${CMAKE_SOURCE_DIR}/tests/windows_window.cmake)
