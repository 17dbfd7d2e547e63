#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine on the bundled sample project:
# `vorn run` inside samples/hello (its vorn.project/vorn.vn points at ./build for the engine's
# own modules).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash tools/setup.sh
# The same configuration of build/ as the test command's normal build (tools/build-options.sh),
# so that running one after the other rebuilds nothing.
source tools/build-options.sh
bash tools/build.sh build "${vorn_normal[@]}"
cd samples/hello
exec ../../build/vorn run "$@"
