# The fuzz harnesses in the normal build: every tools/fuzz/*_fuzz.{c,cpp} is compiled with the
# engine's compiler and linked with the engine's objects into one program, vorn_fuzz_seeds
# (tools/fuzz/fuzz_seeds_main.cpp, no libFuzzer), and CTest runs each target's seed corpus once
# through it ("fuzz-seeds.<target>"). A harness that no longer compiles or links fails the
# build; a seed that faults fails its job. The targets, their programs and reader selectors come
# from tools/fuzz/run-fuzz.sh --programs, the libFuzzer builds' own table.
file(GLOB VORN_FUZZ_HARNESSES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/fuzz/*_fuzz.cpp
     ${PROJECT_SOURCE_DIR}/tools/fuzz/*_fuzz.c)
set(VORN_FUZZ_TABLE "")
foreach(src ${VORN_FUZZ_HARNESSES})
  get_filename_component(p ${src} NAME_WE)
  string(APPEND VORN_FUZZ_TABLE "VORN_FUZZ_PROGRAM(${p})\n")
  # Each harness's libFuzzer entries get names of their own; its stand-ins for engine services
  # (VORN_FUZZ_IN_ENGINE) give way to the engine's.
  set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS
    "LLVMFuzzerTestOneInput=vorn_fuzz_one_${p};LLVMFuzzerInitialize=vorn_fuzz_init_${p};VORN_FUZZ_IN_ENGINE;VORN_SOURCE_ROOT=\"${PROJECT_SOURCE_DIR}\"")
endforeach()
# Each seed runs once, so the harnesses need no optimising (about half their compile time).
set_property(SOURCE ${VORN_FUZZ_HARNESSES} APPEND PROPERTY COMPILE_OPTIONS -O0)
file(CONFIGURE OUTPUT ${VORN_GENERATED_DIR}/fuzz_seeds_programs.inc CONTENT "${VORN_FUZZ_TABLE}")
add_executable(vorn_fuzz_seeds ${PROJECT_SOURCE_DIR}/tools/fuzz/fuzz_seeds_main.cpp
               ${PROJECT_SOURCE_DIR}/tools/fuzz/fuzz_support.cpp ${VORN_FUZZ_HARNESSES})
set_source_files_properties(${PROJECT_SOURCE_DIR}/tools/fuzz/fuzz_support.cpp PROPERTIES
  COMPILE_DEFINITIONS VORN_FUZZ_IN_ENGINE)
target_include_directories(vorn_fuzz_seeds PRIVATE ${VORN_GENERATED_DIR}
                           ${PROJECT_SOURCE_DIR}/core/runtime/lib/wren)
# The shader compiler's languages, as the vorn executable links them (tools/grammargen).
pkg_check_modules(VORN_FUZZ_TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)
target_link_libraries(vorn_fuzz_seeds PRIVATE vorn_engine vorn_grammars vorn_grammargen_lib
                      PkgConfig::VORN_FUZZ_TREE_SITTER)

execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/tools/fuzz/run-fuzz.sh --programs
                OUTPUT_VARIABLE VORN_FUZZ_PROGRAMS RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tools/fuzz/run-fuzz.sh --programs failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/fuzz/run-fuzz.sh)
string(REPLACE "\n" ";" VORN_FUZZ_PROGRAMS "${VORN_FUZZ_PROGRAMS}")
foreach(line ${VORN_FUZZ_PROGRAMS})
  string(REPLACE " " ";" fields "${line}")
  list(LENGTH fields n)
  if(n LESS 2)
    continue()
  endif()
  list(GET fields 0 target)
  list(GET fields 1 program)
  set(seeds ${PROJECT_SOURCE_DIR}/tools/fuzz/${target}-corpus)
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "fuzz target ${target} has no seed folder tools/fuzz/${target}-corpus")
  endif()
  add_test(NAME fuzz-seeds.${target} COMMAND vorn_fuzz_seeds ${program} ${seeds})
  set_tests_properties(fuzz-seeds.${target} PROPERTIES TIMEOUT 300)
  if(n GREATER 2)
    list(GET fields 2 selector)
    set_tests_properties(fuzz-seeds.${target} PROPERTIES ENVIRONMENT "${selector}")
  endif()
endforeach()
