#!/usr/bin/env bash
# Source-based coverage of the whole CTest list, a developer's tool (not a CI pass; docs/testing.md):
#
#   tools/coverage.sh [--folders] [PREFIX...]   builds build-coverage (clang with
#       -fprofile-instr-generate -fcoverage-mapping, no batches), runs every CTest job with a
#       profile per process, merges them with llvm-profdata and prints, per file under the
#       PREFIXes (paths from the repository root; all sources when none), the functions, lines
#       and branches reached (suites' own *.tests.* sources left out); --folders sums them per
#       folder instead.
#   tools/coverage.sh --report [--folders] [PREFIX...]   the same table from the last run's profile.
#   tools/coverage.sh --file F   F's unreached lines and branches, from the last run's profile.
#
# CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs, VORN_COVERAGE_JOBS the CTest jobs (nproc).
# Reports stay in build-coverage/ (coverage.profdata, summary.json, ctest.log, merge.log).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
dir=build-coverage
profdata="$dir/coverage.profdata"

mode=run
folders=0
file=""
prefixes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --report) mode=report ;;
    --folders) folders=1 ;;
    --file) mode=file; file="${2:?--file needs a source path}"; shift ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
    -*) echo "coverage.sh: unknown option $1" >&2; exit 2 ;;
    *) prefixes+=("$1") ;;
  esac
  shift
done

for tool in clang clang++ llvm-profdata llvm-cov python3; do
  command -v "$tool" >/dev/null || { echo "coverage.sh: $tool is missing (tools/debian-packages.txt)" >&2; exit 1; }
done

# The instrumented programs and plugins the CTest jobs run: every executable and shared object
# the build made outside CMake's own folders.
objects() {
  local first=1
  while IFS= read -r f; do
    if [ $first = 1 ]; then echo "$f"; first=0; else echo "-object=$f"; fi
  done < <(find "$dir" \( -path "$dir/CMakeFiles" -o -path "*/CMakeFiles/*" -o -path "$dir/profiles" \) -prune -o \
             -type f \( -perm -u+x -o -name '*.so' \) -print |
           while IFS= read -r f; do
             grep -q __llvm_covmap "$f" 2>/dev/null && echo "$f"
           done | sort -r)
}

if [ "$mode" = run ]; then
  start=$SECONDS
  bash tools/setup.sh
  bash tools/build.sh "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
    "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" "-DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate" \
    "-DCMAKE_MODULE_LINKER_FLAGS=-fprofile-instr-generate" \
    -DVORN_UNITY=OFF -DVORN_LLD=ON -DVORN_BUILD_BENCH=OFF -DVORN_FUZZ_SEEDS=OFF
  built=$SECONDS
  rm -rf "$dir/profiles" "$profdata"
  mkdir -p "$dir/profiles"
  # The raw profiles of processes that ended (all of them with `all`) merged into the profile
  # and deleted: each is some 20 MB, and the list starts hundreds of processes.
  merge_ended() {
    local f pid list=()
    for f in "$dir"/profiles/*.profraw; do
      [ -e "$f" ] || continue
      pid="${f##*/}"; pid="${pid%%-*}"
      if [ "${1:-}" = all ] || ! kill -0 "$pid" 2>/dev/null; then list+=("$f"); fi
    done
    [ ${#list[@]} -gt 0 ] || return 0
    [ -f "$profdata" ] && list+=("$profdata")
    if llvm-profdata merge -sparse -failure-mode=all -o "$profdata.new" "${list[@]}" 2>>"$dir/merge.log"; then
      mv "$profdata.new" "$profdata"
    else
      echo "coverage.sh: a merge failed, its raw profiles are lost (build-coverage/merge.log)" >&2
    fi
    for f in "${list[@]}"; do [ "$f" = "$profdata" ] || rm -f "$f"; done
  }
  # One raw profile per process (a job and each child it starts), named by its process id and
  # the program's signature.
  status=0
  LLVM_PROFILE_FILE="$root/$dir/profiles/%p-%m.profraw" \
    ctest --test-dir "$dir" -j "${VORN_COVERAGE_JOBS:-$(nproc)}" >"$dir/ctest.log" 2>&1 &
  tests=$!
  while kill -0 "$tests" 2>/dev/null; do sleep 15; merge_ended; done
  wait "$tests" || status=$?
  tail -n 4 "$dir/ctest.log"
  [ "$status" = 0 ] || echo "coverage.sh: some CTest jobs failed (build-coverage/ctest.log); their profiles count as they are"
  ran=$SECONDS
  merge_ended all
  rm -rf "$dir/profiles"
  echo "coverage.sh: build $((built - start)) s, CTest list $((ran - built)) s (merging beside it), last merge $((SECONDS - ran)) s"
fi

[ -f "$profdata" ] || { echo "coverage.sh: no profile yet; run tools/coverage.sh first" >&2; exit 1; }
mapfile -t objs < <(objects)
[ "${#objs[@]}" -gt 0 ] || { echo "coverage.sh: no instrumented program in $dir" >&2; exit 1; }
# System, generated (build folders) and the suites' own sources are left out of the table. The
# compiler records a source as `<build>/../<path>`.
ignore='^/usr/|\.tests\.(cpp|h)$'

if [ "$mode" = file ]; then
  # Each unreached line (count 0) as a range, then each branch side never taken.
  llvm-cov show "${objs[@]}" -instr-profile="$profdata" -show-branches=count -show-expansions=false \
    -path-equivalence="$root/$dir/..,$root" \
    "$root/${file#./}" |
    python3 -c '
import re, sys
lines, branches, current = [], [], 0
for row in sys.stdin:
    m = re.match(r"\s*(\d+)\|\s*(\S*)\|", row)
    if m:
        current = int(m.group(1))
        if m.group(2) == "0": lines.append(current)
        continue
    b = re.search(r"Branch \((\d+):(\d+)\): \[True: (\S+), False: (\S+)\]", row)
    if b:
        for side, n in (("true", b.group(3)), ("false", b.group(4))):
            if n in ("0", "0%"): branches.append("%s:%s %s" % (b.group(1), b.group(2), side))
ranges, start = [], None
for i, n in enumerate(lines):
    if start is None: start = n
    if i + 1 == len(lines) or lines[i + 1] != n + 1:
        ranges.append(str(start) if start == n else "%d-%d" % (start, n)); start = None
print("unreached lines (%d): %s" % (len(lines), ", ".join(ranges) or "none"))
print("unreached branches (%d): %s" % (len(branches), ", ".join(sorted(set(branches), key=lambda s: ([int(x) for x in s.split()[0].split(":")], s.split()[1]))) or "none"))
'
  exit 0
fi

llvm-cov export "${objs[@]}" -instr-profile="$profdata" -summary-only -ignore-filename-regex="$ignore" >"$dir/summary.json"
python3 - "$root" "$dir/summary.json" "$folders" "${prefixes[@]}" <<'EOF'
import json, os, sys
root, path, folders, prefixes = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4:]
rows = {}
for data in json.load(open(path))["data"]:
    for f in data["files"]:
        name = os.path.relpath(os.path.normpath(f["filename"]), root)
        if name.startswith(("..", "build")) or (prefixes and not any(name.startswith(p) for p in prefixes)):
            continue
        key = os.path.dirname(name) + "/" if folders else name
        s = f["summary"]
        r = rows.setdefault(key, [0] * 6)
        for i, kind in enumerate(("functions", "lines", "branches")):
            r[2 * i] += s[kind]["covered"]
            r[2 * i + 1] += s[kind]["count"]
def pct(a, b): return "%5.1f %%" % (100.0 * a / b) if b else "    - "
total = [sum(r[i] for r in rows.values()) for i in range(6)]
width = max([len(k) for k in rows] + [5])
print("%-*s  %17s  %17s  %17s" % (width, "file" if not folders else "folder", "functions", "lines", "branches"))
for k in sorted(rows) + ["total"]:
    r = rows.get(k, total)
    print("%-*s  %s" % (width, k, "  ".join("%s %9s" % (pct(r[2 * i], r[2 * i + 1]), "%d/%d" % (r[2 * i], r[2 * i + 1])) for i in range(3))))
EOF
