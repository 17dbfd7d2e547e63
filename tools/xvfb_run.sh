#!/usr/bin/env bash
# Runs a command on a private Xvfb display (1280x1024, 24-bit): tools/xvfb_run.sh COMMAND [ARGS...]
# The server picks a free display number itself (-displayfd), so runs started side by side never
# race for one (xvfb-run -a picks it from lock files beforehand); the command gets DISPLAY and an XAUTHORITY of its own, the server ends with it, and the
# command's exit status is this script's (a failure also prints the server's log).
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: tools/xvfb_run.sh COMMAND [ARGS...]"; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb missing (tools/debian-packages.txt)"; exit 1; }
command -v xauth >/dev/null || { echo "xauth missing (tools/debian-packages.txt)"; exit 1; }
dir="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# A cookie for any display number (family "wild", no address, no number): the number is only
# known once the server runs, and the server reads the file when it starts.
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
: >"$dir/auth"
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $cookie" |
  xauth -q -f "$dir/auth" nmerge - || { echo "xauth could not write the cookie"; exit 1; }
# The server writes its number once it listens; bounded only against a real hang. A server
# that reports a number our cookie cannot connect to (seen while other servers start and stop
# beside it) is replaced, up to three times; xdotool (tools/debian-packages.txt) makes the check.
start_server() {
  : >"$dir/display"
  # -noreset: the server does not reset each time its last client (the probe below, then the
  # command's) leaves.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -auth "$dir/auth" \
    3>"$dir/display" >"$dir/server.log" 2>&1 &
  server=$!
  number=""
  for _ in $(seq 1 1200); do
    number="$(grep -m1 -x '[0-9]\+' "$dir/display" 2>/dev/null)"
    [ -n "$number" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$number" ]
}
stop_server() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""
}
for attempt in 1 2 3; do
  if ! start_server; then
    echo "Xvfb did not start:"
    cat "$dir/server.log"
    exit 1
  fi
  command -v xdotool >/dev/null || break
  DISPLAY=":$number" XAUTHORITY="$dir/auth" xdotool getdisplaygeometry >/dev/null 2>"$dir/probe.log" && break
  echo "xvfb_run.sh: Xvfb reported :$number but refused a connection (attempt $attempt): $(cat "$dir/probe.log")"
  cat "$dir/server.log"
  stop_server
  [ "$attempt" -lt 3 ] || exit 1
done
DISPLAY=":$number" XAUTHORITY="$dir/auth" "$@"
status=$?
# A failed command shows the server's state and log, which go with the folder.
if [ "$status" -ne 0 ]; then
  if kill -0 "$server" 2>/dev/null; then state="running"; else state="gone"; fi
  echo "xvfb_run.sh: command exited $status; Xvfb on :$number $state, its log:"
  cat "$dir/server.log"
fi
exit $status
