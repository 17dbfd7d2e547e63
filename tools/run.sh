#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine on the bundled sample project:
# `vorn run` inside samples/hello (its vorn.project/vorn.vn points at ./build for the engine's
# own modules).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash tools/setup.sh
bash tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd samples/hello
exec ../../build/vorn run "$@"
