# What the Windows build needs besides the toolchain file: the C runtime's
# POSIX parts, static linking, zlib and the header-only JSON reader.
#
# Statically linked, so that the programs import only DLLs that Windows
# itself ships (a check in the tests reads the import table): Debian's Wine
# brings a zlib1.dll of its own, so a program that needs one starts under
# Wine and not on Windows.
add_compile_definitions(
  _POSIX_THREAD_SAFE_FUNCTIONS # gmtime_r in msvcrt's time.h
  __USE_MINGW_ACCESS           # access(W_OK) as POSIX has it, not EINVAL
  WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)

find_library(KOVAN_ZLIB_A NAMES libz.a REQUIRED)
find_path(KOVAN_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(kovan_zlib INTERFACE)
target_link_libraries(kovan_zlib INTERFACE ${KOVAN_ZLIB_A})
target_include_directories(kovan_zlib INTERFACE ${KOVAN_ZLIB_INCLUDE})

# The Win32 libraries the platform rooms call beyond kernel32.
add_library(kovan_win32 INTERFACE)
target_link_libraries(kovan_win32 INTERFACE advapi32 bcrypt)

# nlohmann-json is header only: Debian's copy for Linux serves as it is,
# seen through a folder of its own so that no Linux header comes with it.
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(KOVAN_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/nlohmann-include)
  file(CREATE_LINK ${KOVAN_NLOHMANN_DIR}/nlohmann ${CMAKE_BINARY_DIR}/nlohmann-include/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${CMAKE_BINARY_DIR}/nlohmann-include)
endif()
