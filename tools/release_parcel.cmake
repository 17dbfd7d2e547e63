# A project's release parcel written at build time:
#   cmake -DVORN=<vorn> -DPROJECT=<project folder> -DOUTPUT=<project>/parcels/assets.parcel
#         -DDATA=<preferences folder> -P tools/release_parcel.cmake
# Runs `vorn build` in the project's folder, headless (SDL's dummy drivers), with its log and
# preferences in DATA, writing the prebuilt store of the engine's module beside the executable
# (modules/vorn/<version>/.vorn/prebuilt.store), which spares every fresh project compiling the
# engine's fonts again. On a failed status or no parcel the run's output is printed and no
# parcel is left behind, so the next build runs again; a good run prints only its last line.
foreach(var VORN PROJECT OUTPUT DATA)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "release_parcel: ${var} is not set")
  endif()
endforeach()

# The GL driver and the sanitizer builds' runtimes keep allocations past exit, and the
# ThreadSanitizer build's reports belong to the suites: neither changes this step's status.
foreach(sanitizer ASAN_OPTIONS TSAN_OPTIONS)
  if(sanitizer STREQUAL "ASAN_OPTIONS")
    set(option "detect_leaks=0")
  else()
    set(option "exitcode=0")
  endif()
  if(DEFINED ENV{${sanitizer}} AND NOT "$ENV{${sanitizer}}" STREQUAL "")
    set(ENV{${sanitizer}} "$ENV{${sanitizer}}:${option}")
  else()
    set(ENV{${sanitizer}} "${option}")
  endif()
endforeach()
set(ENV{SDL_VIDEODRIVER} dummy)
set(ENV{SDL_AUDIODRIVER} dummy)
set(ENV{MESA_SHADER_CACHE_DISABLE} true)
set(ENV{XDG_DATA_HOME} "${DATA}")
set(ENV{VORN_WRITE_PREBUILT_STORES} 1)

file(REMOVE "${OUTPUT}")
execute_process(
  COMMAND "${VORN}" build
  WORKING_DIRECTORY "${PROJECT}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)

set(why "")
if(NOT status STREQUAL "0")
  set(why "exit status ${status}")
elseif(NOT EXISTS "${OUTPUT}")
  set(why "no parcel written")
endif()
if(NOT why STREQUAL "")
  file(REMOVE "${OUTPUT}")
  message("${out}")
  message(FATAL_ERROR "release_parcel: `vorn build` in ${PROJECT} failed (${why})")
endif()
string(REGEX MATCH "[^\n]*wrote the release parcel[^\n]*" done "${out}")
message(STATUS "${done}")
