#!/usr/bin/env bash
# Checks that a build used only Debian packages that tools/debian-packages.txt lists or pulls
# in: tools/check_packages.sh [BUILD_DIR]  (default: build).
#
# The files checked are the system headers in the build's dependency records (ninja's deps
# log) and the shared libraries that ldd finds for the build's executables. Each is mapped to
# its package through dpkg's file lists. Allowed: the listed packages, build-essential, and
# everything they depend on (Depends and Pre-Depends, recursively, through virtual packages
# and every installed alternative). The optional benchmark peers of tools/bench-packages.txt
# are allowed too when installed (CMake builds their comparisons only then); a missing one is
# no fault. A file of another package, or of no package, fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/${1:-build}"
list="${VORN_PACKAGE_LIST:-$root/tools/debian-packages.txt}"
optional="$root/tools/bench-packages.txt"
dpkg_info="/var/lib/dpkg/info"
[ -f "$build/.ninja_deps" ] || { echo "check_packages: $build has no ninja dependency records; build it first" >&2; exit 2; }
[ -f "$list" ] || { echo "check_packages: no package list at $list" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Files the build used from outside the tree and the build folder.
{
  ninja -C "$build" -t deps | awk '/^    \//{print $1}'
  find "$build" -maxdepth 3 -type f -perm -u+x -print | while read -r f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = "177ELF" ] || continue
    ldd "$f" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'
  done
} | awk -v root="$root/" -v build="$build/" 'index($0, root) != 1 && index($0, build) != 1' | sort -u > "$work/used"
# The same files with their links resolved (dpkg may list either name).
xargs -r -d '\n' readlink -f < "$work/used" > "$work/resolved"
paste "$work/used" "$work/resolved" > "$work/files"

# Owner of every packaged file, from dpkg's lists (package name from the list's file name).
awk 'FNR == 1 { p = FILENAME; sub(/.*\//, "", p); sub(/\.list$/, "", p); sub(/:.*/, "", p) } { print $0 "\t" p }' \
  "$dpkg_info"/*.list > "$work/owners"

dpkg-query -W -f='${Package}\t${Depends}, ${Pre-Depends}\t${Provides}\t${db:Status-Status}\n' > "$work/installed"
{ sed -e 's/#.*//' "$list"; echo build-essential; } | awk 'NF { print $1 }' > "$work/roots"
if [ -f "$optional" ]; then sed -e 's/#.*//' "$optional" | awk 'NF { print $1 }'; fi > "$work/optional"

awk -F'\t' -v files="$work/files" -v owners="$work/owners" -v roots="$work/roots" -v optional="$work/optional" \
  -v listname="${list#"$root"/}" '
  function names(text, out,    n, parts, i, alts, j, m, name) {
    # "a (>= 1), b | c:any, d" -> every package name, alternatives included
    n = split(text, parts, ",")
    m = 0
    for (i = 1; i <= n; i++) {
      k = split(parts[i], alts, "|")
      for (j = 1; j <= k; j++) {
        name = alts[j]
        sub(/\(.*\)/, "", name); sub(/\[.*\]/, "", name); sub(/:.*/, "", name); gsub(/[ \t]/, "", name)
        if (name != "") out[++m] = name
      }
    }
    return m
  }
  FILENAME == ARGV[1] {
    if ($4 != "installed") next
    depends[$1] = $2
    n = names($3, provided)
    for (i = 1; i <= n; i++) providers[provided[i]] = providers[provided[i]] " " $1
    next
  }
  END {
    # Allowed: the roots and what they pull in.
    while ((getline name < roots) > 0) { queue[++tail] = name; listed[name] = 1 }
    while ((getline name < optional) > 0) queue[++tail] = name
    for (head = 1; head <= tail; head++) {
      name = queue[head]
      if (name in allowed) continue
      if (!(name in depends)) {
        if (name in listed && !(name in providers)) missing[name] = 1
        # A virtual package: whichever installed packages provide it.
        if (name in providers) {
          k = split(providers[name], via, " ")
          for (i = 1; i <= k; i++) queue[++tail] = via[i]
        }
        allowed[name] = 1
        continue
      }
      allowed[name] = 1
      if (name in providers) {
        k = split(providers[name], via, " ")
        for (i = 1; i <= k; i++) queue[++tail] = via[i]
      }
      n = names(depends[name], deps)
      for (i = 1; i <= n; i++) if (!(deps[i] in allowed)) queue[++tail] = deps[i]
    }
    while ((getline line < owners) > 0) {
      split(line, kv, "\t")
      if (kv[1] in owner) owner[kv[1]] = owner[kv[1]] " " kv[2]
      else owner[kv[1]] = kv[2]
    }
    bad = 0
    for (name in missing) { printf "check_packages: %s is listed in %s but not installed\n", name, listname; bad = 1 }
    while ((getline line < files) > 0) {
      split(line, f, "\t")
      who = ""
      for (t = 1; t <= 2 && who == ""; t++) {
        p = f[t]
        if (p in owner) who = owner[p]
        else if (p ~ /^\/usr\// && (substr(p, 5) in owner)) who = owner[substr(p, 5)]
        else if (p !~ /^\/usr\// && (("/usr" p) in owner)) who = owner["/usr" p]
      }
      if (who == "") { printf "check_packages: %s belongs to no Debian package\n", f[1]; bad = 1; continue }
      k = split(who, pk, " ")
      ok = 0
      for (i = 1; i <= k; i++) if (pk[i] in allowed) ok = 1
      if (!ok) {
        if (!(who in outside)) example[who] = f[1]
        outside[who]++
        bad = 1
      }
      checked++
    }
    for (who in outside)
      printf "check_packages: %s is neither in %s nor pulled in by it; the build used %d of its files, such as %s\n",
        who, listname, outside[who], example[who]
    if (!bad) printf "check_packages: %d system files, all from listed packages or their dependencies\n", checked
    exit bad
  }
' "$work/installed"
