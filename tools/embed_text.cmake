# Writes the bytes of a text file as a comma-separated C initializer ending in a zero byte, for
#   const char kText[] = {
#   #include "path/of/the/file.inc"
#   };
# Usage: cmake -DIN=<text file> -DOUT=<.inc file> -P tools/embed_text.cmake
# The output is rewritten only when it changes, so its includers rebuild only then.
if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "embed_text: IN and OUT are required")
endif()
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" length)
set(lines "")
set(at 0)
while(at LESS length)
  string(SUBSTRING "${hex}" ${at} 32 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chunk "${chunk}")
  string(APPEND lines "${chunk}\n")
  math(EXPR at "${at} + 32")
endwhile()
get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Generated from ${name} by tools/embed_text.cmake: edit that file.\n${lines}0x00\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
