#!/usr/bin/env bash
# Window smoke test: starts plain `tavrin` (the window) on a private X server
# with private folders, waits until the page in the window has made one command
# round trip (its app_info outcome lands in the diagnostics event log), then
# sends SIGTERM and expects a clean exit.
#
#   dbus-run-session -- bash window_smoke.sh <path to tavrin>
set -uo pipefail

exe=${1:?usage: window_smoke.sh <tavrin>}
work=$(mktemp -d)
xvfb_pid=""
app_pid=""

cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "window smoke test failed: $*" >&2
  echo "--- tavrin output ---" >&2
  cat "$work/out.txt" >&2 2>/dev/null
  exit 1
}

# A private X server; it writes its display number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.txt" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.txt")"
export DISPLAY=":$(head -n1 "$work/display")"

export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# For this test only: no accessibility bus in the bare X server.
export NO_AT_BRIDGE=1

"$exe" >"$work/out.txt" 2>&1 &
app_pid=$!

events="$XDG_DATA_HOME/com.tavrin.app/diagnostics/events.jsonl"
found=0
for _ in $(seq 600); do
  if [ -f "$events" ] && grep '"kind":"action"' "$events" | grep -q '"command":"app_info"'; then
    found=1
    break
  fi
  kill -0 "$app_pid" 2>/dev/null || fail "tavrin ended before the page answered"
  sleep 0.1
done
[ "$found" = 1 ] || fail "no app_info action in the event log within 60 s"

kill -TERM "$app_pid"
status=0
for _ in $(seq 300); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "tavrin did not end within 30 s of SIGTERM"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" = 0 ] || fail "tavrin ended with status $status"
if grep -q "web content process terminated" "$work/out.txt"; then
  fail "the web content process died"
fi
echo "the window answered app_info and closed cleanly"
