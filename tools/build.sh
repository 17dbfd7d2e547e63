#!/usr/bin/env bash
# Configures and builds one build folder: tools/build.sh DIR [cmake options...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
# The test command's build options go back to their defaults when a call does not give them,
# so a developer's build in a folder the test command also uses compiles file by file, with
# full debug information and without precompiled headers, as before.
for opt in VORN_UNITY VORN_LINE_TABLES VORN_PCH VORN_OPTIMIZE_HOT VORN_COMPILER_HEAP VORN_LLD; do
  case " $* " in *" -D$opt="* | *" -D$opt:"* | *" $opt="* | *" $opt:"*) ;; *) set -- "$@" "-D$opt=OFF" ;; esac
done
# Every suite unless the call names some (the ThreadSanitizer build of the test command).
case " $* " in *" -DVORN_TEST_SUITES_ONLY="*) ;; *) set -- "$@" "-DVORN_TEST_SUITES_ONLY=" ;; esac
cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
# VORN_BUILD_EXPLAIN=1: ninja says why it runs each step (the test command's rebuild check).
cmake --build "$root/$dir" ${VORN_BUILD_EXPLAIN:+-- -d explain}
