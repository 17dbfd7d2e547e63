#!/usr/bin/env bash
# Installs the Debian packages listed in tools/debian-packages.txt (or in the list file given
# as the argument) that are missing, then the npm packages of the WGSL validator
# (tools/wgsl-check, pinned by its lockfile) into build/wgsl-check, or $VORN_WGSL_CHECK.
# Safe to run again: it does nothing when everything is present. A package counts as present
# when an installed package provides it (a Node.js build that carries npm, for example).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
missing=()
provided="$(dpkg-query -W -f='${Status}|${Provides}\n' 2>/dev/null | sed -n 's/^install ok installed|//p' \
  | tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g' | sort -u)"
while read -r pkg; do
  pkg="${pkg%%#*}"; pkg="$(echo "$pkg" | xargs)"
  [ -z "$pkg" ] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" &&
     ! grep -qxF "$pkg" <<<"$provided"; then
    missing+=("$pkg")
  fi
done < "${1:-$here/debian-packages.txt}"
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The WGSL validator's packages go into the build folder, never the source tree, with their
# install scripts off; they are installed again only when the lockfile changed.
wgsl_src="$here/wgsl-check"
wgsl_dir="${VORN_WGSL_CHECK:-$(dirname "$here")/build/wgsl-check}"
if [ -z "${1:-}" ] && ! cmp -s "$wgsl_src/package-lock.json" "$wgsl_dir/package-lock.json"; then
  if command -v npm >/dev/null; then
    echo "setup: installing the WGSL validator's npm packages into $wgsl_dir"
    mkdir -p "$wgsl_dir"
    cp "$wgsl_src/package.json" "$wgsl_src/package-lock.json" "$wgsl_dir/"
    if ! (cd "$wgsl_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
      rm -f "$wgsl_dir/package-lock.json"
      echo "setup: npm ci failed: the WGSL suites will skip, and their CTest jobs fail"
    fi
  else
    echo "setup: npm is missing: the WGSL suites will skip, and their CTest jobs fail"
  fi
fi
