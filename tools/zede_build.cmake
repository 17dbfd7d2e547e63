# One engine shader library compiled at build time:
#   cmake -DVORN=<vorn> -DSOURCE=<form>.zede -DOUTPUT=<form>.emsl -DTARGETS=<t1,t2> -DIMPORTS=<key>=<folder>
#         -P tools/zede_build.cmake
# Runs `vorn --zede` and fails on its status, on any error or warning it prints and on an
# unresolved import (the driver's "import:" line, which alone would not fail the compile). On
# failure the report is printed and no library is left behind, so the next build runs again.
foreach(var VORN SOURCE OUTPUT TARGETS IMPORTS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "zede_build: ${var} is not set")
  endif()
endforeach()

# A sanitizer build's compiler keeps what glslang and the parser allocate until exit: leak
# detection is off for this one command.
if(DEFINED ENV{ASAN_OPTIONS} AND NOT "$ENV{ASAN_OPTIONS}" STREQUAL "")
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
else()
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()

execute_process(
  COMMAND "${VORN}" --zede "${SOURCE}" -o "${OUTPUT}" -t "${TARGETS}" -I "${IMPORTS}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)

set(why "")
if(NOT status STREQUAL "0")
  set(why "exit status ${status}")
elseif(out MATCHES "(^|\n)import:")
  set(why "an import did not resolve")
elseif(out MATCHES "(^|\n)(\\[?warning|zede: warning)")
  set(why "a warning")
elseif(NOT EXISTS "${OUTPUT}")
  set(why "no library written")
endif()

if(NOT why STREQUAL "")
  file(REMOVE "${OUTPUT}")
  message("${out}")
  message(FATAL_ERROR "zede_build: ${SOURCE} failed (${why})")
endif()
