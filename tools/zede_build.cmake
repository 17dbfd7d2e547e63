# One engine shader library compiled at build time:
#   cmake -DVORN=<vorn> -DSOURCE=<form>.zede -DOUTPUT=<form>.emsl -DTARGETS=<t1,t2> -DIMPORTS=<key>=<folder>
#         [-DWGSL_CHECK=<folder of the WGSL validator's node_modules>] -P tools/zede_build.cmake
# Runs `vorn --zede` and fails on its status (a failed function, target or import), on any error
# or warning it prints, on a WGSL function the validator (tools/wgsl-check) refuses and on a Metal
# function the clang Metal check (tools/msl-check) refuses: GLSL and HLSL texts are checked by
# glslang inside the compile, the WGSL and Metal texts of the dump here. Each failure is named
# with its target and function; the functions a target has no form of are listed once with what
# they need. On failure the report is printed and no library is left behind, so the next build
# runs again.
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

string(REPLACE "," ";" target_list "${TARGETS}")
set(dump "${OUTPUT}.dump")
file(REMOVE_RECURSE "${dump}")
set(dump_args "")
list(FIND target_list wgsl wgsl_at)
list(FIND target_list msl msl_at)
if(NOT wgsl_at EQUAL -1 OR NOT msl_at EQUAL -1)
  set(dump_args --dump "${dump}")
endif()

execute_process(
  COMMAND "${VORN}" --zede "${SOURCE}" -o "${OUTPUT}" -t "${TARGETS}" -I "${IMPORTS}" -v 1 ${dump_args}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)

# The target blocks of the report: each failed function with the first line of its error, each
# skipped function with its need.
set(failures "")
set(skipped "")
set(target "")
set(pending "")
string(REPLACE ";" "\\;" lines "${out}")
string(REPLACE "\n" ";" lines "${lines}")
foreach(line IN LISTS lines)
  if(line MATCHES "^TARGET: (.*)$")
    set(target "${CMAKE_MATCH_1}")
    set(pending "")
  elseif(line MATCHES "^  \\[[a-z]+\\] ([^ ]+) : ERRORS")
    set(pending "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  \\[[a-z]+\\] ([^ ]+) : SKIPPED, [^ ]+ cannot express `(.*)`$")
    string(APPEND skipped "zede_build: ${SOURCE}: target `${target}` has no form of `${CMAKE_MATCH_1}`: it needs `${CMAKE_MATCH_2}`\n")
  elseif(NOT pending STREQUAL "" AND NOT line STREQUAL "")
    string(APPEND failures "zede_build: ${SOURCE}: target `${target}`, function `${pending}`: ${line}\n")
    set(pending "")
  endif()
endforeach()

set(why "")
if(NOT status STREQUAL "0")
  set(why "exit status ${status}")
elseif(out MATCHES "(^|\n)(\\[?warning|zede: warning)")
  set(why "a warning")
elseif(NOT EXISTS "${OUTPUT}")
  set(why "no library written")
elseif(NOT wgsl_at EQUAL -1)
  # Every WGSL function of the dump through the validator.
  file(GLOB wgsl_files "${dump}/*.wgsl")
  find_program(node_program node)
  if(NOT node_program)
    set(why "the WGSL validator cannot run: Node.js (`node`) is not installed (tools/setup.sh)")
  elseif(NOT DEFINED WGSL_CHECK OR NOT EXISTS "${WGSL_CHECK}/webgpu/package.json"
         OR NOT EXISTS "${WGSL_CHECK}/wgsl_reflect/package.json")
    set(why "the WGSL validator cannot run: its npm packages are not in `${WGSL_CHECK}` (tools/setup.sh)")
  elseif(wgsl_files)
    execute_process(
      COMMAND "${node_program}" "${CMAKE_CURRENT_LIST_DIR}/wgsl-check/check.mjs" "${WGSL_CHECK}" ${wgsl_files}
      RESULT_VARIABLE check_status
      OUTPUT_VARIABLE check_out
      ERROR_VARIABLE check_out)
    string(REPLACE ";" "\\;" check_lines "${check_out}")
    string(REPLACE "\n" ";" check_lines "${check_lines}")
    foreach(line IN LISTS check_lines)
      if(line MATCHES "/[^/]*\\.wgsl\\.([^/]+)\\.wgsl: FAIL (.*)$")
        string(APPEND failures "zede_build: ${SOURCE}: target `wgsl`, function `${CMAKE_MATCH_1}`: ${CMAKE_MATCH_2}\n")
      endif()
    endforeach()
    if(NOT check_status STREQUAL "0")
      set(why "the WGSL validator refused a function")
      if(failures STREQUAL "")
        set(failures "${check_out}")
      endif()
    endif()
  endif()
endif()
if(why STREQUAL "" AND EXISTS "${OUTPUT}" AND NOT msl_at EQUAL -1)
  # Every Metal function of the dump through clang's C++ for OpenCL mode against the stub header,
  # as the suites check it (docs/shader_msl.md, "The check"): OpenCL spells the kernel marker
  # "__kernel", so each text's copy has it so on the same line; the function's name is the
  # message's file.
  file(GLOB msl_files "${dump}/*.msl")
  find_program(clang_program clang)
  if(NOT clang_program)
    set(why "the Metal check cannot run: clang is not installed (tools/debian-packages.txt)")
  elseif(msl_files)
    set(msl_copies "")
    foreach(f IN LISTS msl_files)
      file(READ "${f}" text)
      string(REPLACE "[[kernel]]\n" "__kernel\n" text "${text}")
      get_filename_component(name "${f}" NAME)
      file(WRITE "${dump}/check/${name}" "${text}")
      list(APPEND msl_copies "${dump}/check/${name}")
    endforeach()
    execute_process(
      COMMAND "${clang_program}" -fsyntax-only -x clcpp -cl-std=clc++2021 -cl-no-stdinc -cl-single-precision-constant
              -Xclang "-cl-ext=-cl_khr_fp64,-__opencl_c_fp64" -Wno-unknown-attributes -ferror-limit=0
              -fno-caret-diagnostics -fno-color-diagnostics -I "${CMAKE_CURRENT_LIST_DIR}/msl-check" ${msl_copies}
      RESULT_VARIABLE check_status
      OUTPUT_VARIABLE check_out
      ERROR_VARIABLE check_out)
    string(REPLACE ";" "\\;" check_lines "${check_out}")
    string(REPLACE "\n" ";" check_lines "${check_lines}")
    set(msl_failed "")
    foreach(line IN LISTS check_lines)
      if(line MATCHES "/[^/]*\\.msl\\.([^/]+)\\.msl:([0-9]+):[0-9]+: (error|warning): (.*)$")
        list(FIND msl_failed "${CMAKE_MATCH_1}" seen)
        if(seen EQUAL -1)
          list(APPEND msl_failed "${CMAKE_MATCH_1}")
          string(APPEND failures
                 "zede_build: ${SOURCE}: target `msl`, function `${CMAKE_MATCH_1}`: line ${CMAKE_MATCH_2}: ${CMAKE_MATCH_4}\n")
        endif()
      endif()
    endforeach()
    if(NOT check_status STREQUAL "0" OR NOT msl_failed STREQUAL "" OR check_out MATCHES "warning: ")
      set(why "the Metal check refused a function")
      if(msl_failed STREQUAL "")
        string(APPEND failures "${check_out}")
      endif()
    endif()
  endif()
endif()
file(REMOVE_RECURSE "${dump}")

if(NOT why STREQUAL "")
  file(REMOVE "${OUTPUT}")
  message("${out}")
  message("${failures}${skipped}zede_build: ${SOURCE} failed (${why})")
  message(FATAL_ERROR "zede_build: ${SOURCE} failed")
endif()
if(NOT skipped STREQUAL "")
  message("${skipped}")
endif()
