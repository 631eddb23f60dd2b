#!/usr/bin/env bash
# Window smoke test: starts plain `tavrin` (the window) on a private X server
# with private folders, waits until the page in the window has made one command
# round trip (its settings_get outcome lands in the diagnostics event log), then
# sends SIGTERM and expects a clean exit.
#
# With `video`, a short H.264/AAC clip is first indexed through `tavrin --serve`
# over the bridge's HTTP interface; the window's page then plays it through
# /video/<id> (WebKit's GStreamer pipeline) and must log a successful
# `video_play` action.
#
#   dbus-run-session -- bash window_smoke.sh <path to tavrin> [video]
set -uo pipefail

exe=${1:?usage: window_smoke.sh <tavrin> [video]}
mode=${2:-}
serve_pid=""
work=$(mktemp -d)
xvfb_pid=""
app_pid=""

cleanup() {
  [ -n "$serve_pid" ] && kill -KILL "$serve_pid" 2>/dev/null
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "window smoke test failed: $*" >&2
  echo "--- tavrin output ---" >&2
  cat "$work/serve.txt" "$work/out.txt" >&2 2>/dev/null
  exit 1
}

# Waits up to 30 s for a process to end; its exit status becomes $?.
wait_end() {
  for _ in $(seq 300); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && fail "tavrin did not end within 30 s of SIGTERM"
  wait "$1"
}

# One command over the bridge of the `--serve` instance; prints the answer.
ipc() {
  curl -sS --max-time 10 -H "X-Tavrin-Token: $token" -H "Content-Type: application/json" \
    -d "$2" "$base/ipc/$1"
}

# Indexes a generated clip with `tavrin --serve`, which shares the window's
# folders and database, so that the window finds it in its library.
prepare_library() {
  local library="$work/library"
  mkdir -p "$library"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=3 \
    -f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -c:a aac -b:a 64k -shortest -movflags +faststart "$library/clip.mp4" ||
    fail "ffmpeg could not make the clip"
  "$exe" --serve >"$work/serve.txt" 2>&1 &
  serve_pid=$!
  local line=""
  for _ in $(seq 300); do
    line=$(grep -o 'Tavrin serving at http://127\.[0-9]*\.[0-9]*\.[0-9]*:[0-9]*/?token=[0-9a-f]*' "$work/serve.txt")
    [ -n "$line" ] && break
    kill -0 "$serve_pid" 2>/dev/null || fail "tavrin --serve ended early"
    sleep 0.1
  done
  [ -n "$line" ] || fail "tavrin --serve printed no address"
  local url=${line#Tavrin serving at }
  base=${url%%/?token=*}
  token=${url##*token=}
  ipc roots_add "{\"path\":\"$library\"}" | grep -q '"ok":true' || fail "roots_add failed"
  ipc scan_start '{"channel":{"channelId":1}}' | grep -q '"ok":true' || fail "scan_start failed"
  local status=""
  for _ in $(seq 200); do
    status=$(ipc scan_status '{}')
    echo "$status" | grep -q '"running":false' && break
    sleep 0.1
  done
  echo "$status" | grep -q '"running":false' || fail "the scan did not end within 20 s"
  ipc library_stats '{}' | grep -q '"videos":1' || fail "the clip was not indexed: $(ipc library_stats '{}')"
  kill -TERM "$serve_pid"
  wait_end "$serve_pid"
  local status_code=$?
  serve_pid=""
  [ "$status_code" = 0 ] || fail "tavrin --serve ended with status $status_code"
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

[ "$mode" = video ] && prepare_library
started=$(date +%s%N)

"$exe" >"$work/out.txt" 2>&1 &
app_pid=$!

events="$XDG_DATA_HOME/com.tavrin.app/diagnostics/events.jsonl"
wanted=settings_get
[ "$mode" = video ] && wanted=video_play
found=""
for _ in $(seq 600); do
  if [ -f "$events" ]; then
    found=$(grep '"kind":"action"' "$events" | grep "\"command\":\"$wanted\"" | head -n1)
    [ -n "$found" ] && break
  fi
  kill -0 "$app_pid" 2>/dev/null || fail "tavrin ended before the page answered"
  sleep 0.1
done
[ -n "$found" ] || fail "no $wanted action in the event log within 60 s"
echo "$found" | grep -q '"ok":true' || fail "the page reported: $found"
elapsed_ms=$((($(date +%s%N) - started) / 1000000))

kill -TERM "$app_pid"
wait_end "$app_pid"
status=$?
app_pid=""
[ "$status" = 0 ] || fail "tavrin ended with status $status"
if grep -q "web content process terminated" "$work/out.txt"; then
  fail "the web content process died"
fi
echo "the window logged $wanted ${elapsed_ms} ms after start and closed cleanly: $found"
