# Writes OUTPUT, a C++ table of Unicode's simple case folding (the C and S
# lines of CaseFolding.txt, as Qt's QString::toCaseFolded folds): one
# {code point, folded} pair per line, in code point order, for
# texts.cpp's caseFolded. Run at build time:
#   cmake -DINPUT=/usr/share/unicode/CaseFolding.txt -DOUTPUT=... -P case_folding.cmake
file(STRINGS "${INPUT}" lines REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
file(STRINGS "${INPUT}" version LIMIT_COUNT 1 REGEX "^# CaseFolding-")
set(table "")
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+); [CS]; ([0-9A-F]+);" match "${line}")
  string(APPEND table "    {0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count LESS 1000)
  message(FATAL_ERROR "${INPUT}: only ${count} simple case foldings; is it Unicode's CaseFolding.txt?")
endif()
file(WRITE "${OUTPUT}.new"
  "/* Generated from ${version} by cmake/case_folding.cmake: do not edit. */\n"
  "static const CaseFolding CASE_FOLDINGS[] = {\n${table}};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
