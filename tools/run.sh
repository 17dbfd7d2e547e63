#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine on the bundled sample project.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash tools/setup.sh
bash tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec ./build/vorn samples/hello "$@"
