#!/usr/bin/env bash
# Two benchmark executables (this build and a baseline build, e.g. an earlier commit built in a
# folder of its own) measured in turns in one run, pinned to one core, so that the machine's
# load falls on both alike. Each round runs the filter once in each executable (alternating
# which goes first); the figure of a benchmark is the median of the rounds' times with their
# range, and the ratio is the baseline's median over this build's.
# Usage: bench/paired.sh path/to/vorn_bench path/to/baseline/vorn_bench FILTER [rounds] [core]
set -euo pipefail
exe="$(realpath "$1")"
baseline="$(realpath "$2")"
filter="$3"
rounds="${4:-5}"
core="${5:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "paired: $rounds rounds on core $core, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; r++)); do
  order=(new base)
  if ((r % 2)); then order=(base new); fi
  for which in "${order[@]}"; do
    bin="$exe"
    [ "$which" = base ] && bin="$baseline"
    taskset -c "$core" "$bin" --benchmark_filter="$filter" --benchmark_format=json \
      --benchmark_out="$work/$which.$r.json" >/dev/null 2>"$work/$which.$r.log" ||
      { cat "$work/$which.$r.log" >&2; exit 1; }
  done
done
echo "paired: load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work" "$rounds" <<'EOF'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for which in ("new", "base"):
    for r in range(rounds):
        for b in json.load(open(f"{work}/{which}.{r}.json"))["benchmarks"]:
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            # Argument names left out, so a build before ArgNames pairs with one after.
            name = "/".join(part.split(":", 1)[-1] for part in b["name"].split("/"))
            times.setdefault(name, {}).setdefault(which, []).append((b["real_time"], b["time_unit"]))
print(f"{'benchmark':60} {'this build':>28} {'baseline':>28} {'ratio':>7}")
for name, sides in times.items():
    cells, medians = [], {}
    for which in ("new", "base"):
        got = sides.get(which)
        if not got:
            cells.append(f"{'-':>28}")
            continue
        values = [t for t, _ in got]
        medians[which] = statistics.median(values)
        cells.append(f"{medians[which]:10.3f} ({min(values):.3f}-{max(values):.3f}) {got[0][1]}".rjust(28))
    ratio = f"{medians['base'] / medians['new']:7.2f}" if len(medians) == 2 and medians["new"] > 0 else f"{'-':>7}"
    print(f"{name:60} {cells[0]} {cells[1]} {ratio}")
EOF
