#!/usr/bin/env bash
# Window smoke test: starts plain `tavrin` (the window) on a private X server
# with private folders, waits until the page in the window has made one command
# round trip (its settings_get outcome lands in the diagnostics event log), then
# sends SIGTERM and expects a clean exit.
#
# With `video`, a short H.264/AAC clip is first indexed through `tavrin --serve`
# over the bridge's HTTP interface, with videos set to start when shown; in the
# window the keys Ctrl+2, → and Space (sent with xdotool) open all photos,
# select the clip and open it in the viewer, which plays it through /video/<id>
# (WebKit's GStreamer pipeline) and must log a successful `video_play` action.
#
# With `checks`, three photos are indexed the same way and the window runs under
# a small window manager: its inner size (the page's recorded environment),
# its minimum size against a resize to 800×500, its title, the page's user
# agent, and the sidebar's header inset in and out of full screen (read from
# captures of the screen, kept in the screenshot folder).
#
#   dbus-run-session -- bash window_smoke.sh <path to tavrin> [video|checks [screenshot folder]]
#
# Every wait follows the state it needs and ends as soon as that state is there;
# its limit is only there to say what never came, and is far above what a run
# on a machine at load 50 on 8 cores takes (the window draws through a software
# renderer that such a machine starves).
set -uo pipefail

exe=${1:?usage: window_smoke.sh <tavrin> [video|checks [screenshot folder]]}
mode=${2:-}
shots=${3:-}
serve_pid=""
work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
app_pid=""

cleanup() {
  [ -n "$serve_pid" ] && kill -KILL "$serve_pid" 2>/dev/null
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  # The window's web processes are not our children and may still be writing
  # their caches for a moment after it ended.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.5
  done
}
trap cleanup EXIT

fail() {
  echo "window smoke test failed: $*" >&2
  echo "--- tavrin output ---" >&2
  cat "$work/serve.txt" "$work/out.txt" >&2 2>/dev/null
  exit 1
}

# poll <seconds> <command…>: runs the command every 0.1 s until it succeeds
# (status 0) or the seconds of wall time have passed (status 1).
poll() {
  local until=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    [ "$SECONDS" -ge "$until" ] && return 1
    sleep 0.1
  done
}
ended() { ! kill -0 "$1" 2>/dev/null; }

# Waits for a process to end; its exit status becomes $?.
wait_end() {
  poll 120 ended "$1" || fail "tavrin did not end within 120 s of SIGTERM"
  wait "$1"
}

# One command over the bridge of the `--serve` instance; prints the answer.
ipc() {
  curl -sS --max-time 60 -H "X-Tavrin-Token: $token" -H "Content-Type: application/json" \
    -d "$2" "$base/ipc/$1"
}

# Indexes a generated clip with `tavrin --serve`, which shares the window's
# folders and database, so that the window finds it in its library.
prepare_library() {
  local library="$work/library"
  mkdir -p "$library"
  if [ "$mode" = checks ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 \
      "$library/IMG_%04d.jpg" || fail "ffmpeg could not make the photos"
  else
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=3 \
      -f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
      -c:a aac -b:a 64k -shortest -movflags +faststart "$library/clip.mp4" ||
      fail "ffmpeg could not make the clip"
  fi
  "$exe" --serve >"$work/serve.txt" 2>&1 &
  serve_pid=$!
  local line=""
  serving() {
    line=$(grep -o 'Tavrin serving at http://127\.[0-9]*\.[0-9]*\.[0-9]*:[0-9]*/?token=[0-9a-f]*' "$work/serve.txt")
    [ -n "$line" ] && return 0
    kill -0 "$serve_pid" 2>/dev/null || fail "tavrin --serve ended early"
    return 1
  }
  poll 120 serving || fail "tavrin --serve printed no address within 120 s"
  local url=${line#Tavrin serving at }
  base=${url%%/?token=*}
  token=${url##*token=}
  ipc roots_add "{\"path\":\"$library\"}" | grep -q '"ok":true' || fail "roots_add failed"
  ipc scan_start '{"channel":{"channelId":1}}' | grep -q '"ok":true' || fail "scan_start failed"
  local status=""
  scan_ended() {
    status=$(ipc scan_status '{}')
    echo "$status" | grep -q '"running":false'
  }
  poll 120 scan_ended || fail "the scan did not end within 120 s: $status"
  if [ "$mode" = checks ]; then
    ipc library_stats '{}' | grep -q '"total":3' || fail "the photos were not indexed: $(ipc library_stats '{}')"
  else
    ipc library_stats '{}' | grep -q '"videos":1' || fail "the clip was not indexed: $(ipc library_stats '{}')"
    ipc settings_patch '{"patch":{"preview.video.autoplay":true}}' | grep -q '"ok":true' ||
      fail "settings_patch failed"
  fi
  kill -TERM "$serve_pid"
  wait_end "$serve_pid"
  local status_code=$?
  serve_pid=""
  [ "$status_code" = 0 ] || fail "tavrin --serve ended with status $status_code"
}

# A private X server; it writes its display number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.txt" &
xvfb_pid=$!
poll 60 test -s "$work/display" || fail "Xvfb did not start within 60 s: $(cat "$work/xvfb.txt")"
export DISPLAY=":$(head -n1 "$work/display")"

export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# For this test only: no accessibility bus in the bare X server.
export NO_AT_BRIDGE=1

[ "$mode" = video ] || [ "$mode" = checks ] && prepare_library
if [ "$mode" = checks ]; then
  start_wm() {
    openbox --sm-disable >>"$work/wm.txt" 2>&1 &
    wm_pid=$!
  }
  # Once seen on a machine at load 50: openbox could not open the display and
  # ended; it is started again until the limit.
  wm_up() {
    wmctrl -m >/dev/null 2>&1 && return 0
    kill -0 "$wm_pid" 2>/dev/null || start_wm
    return 1
  }
  start_wm
  poll 60 wm_up || fail "the window manager did not start within 60 s: $(cat "$work/wm.txt");" \
    "Xvfb on $DISPLAY $(kill -0 "$xvfb_pid" 2>/dev/null && echo runs || echo "ended: $(cat "$work/xvfb.txt")")"
fi
started=$(date +%s%N)

"$exe" >"$work/out.txt" 2>&1 &
app_pid=$!

events="$XDG_DATA_HOME/com.tavrin.app/diagnostics/events.jsonl"
# Waits for an action of the page in the event log (the page sends its log every
# 2 s); sets $found.
action_logged() {
  found=""
  if [ -f "$events" ]; then
    found=$(grep '"kind":"action"' "$events" | grep "\"command\":\"$1\"" | head -n1)
    [ -n "$found" ] && return 0
  fi
  kill -0 "$app_pid" 2>/dev/null || fail "tavrin ended before the page answered"
  return 1
}
wait_action() { poll 180 action_logged "$1"; }
# The screen as a PNG in the screenshot folder (when one is given) and as raw
# RGB in $work/screen.rgb for the inset probe.
capture() {
  local size
  size=$(xdotool getdisplaygeometry | tr ' ' x)
  ffmpeg -nostdin -v error -y -f x11grab -video_size "$size" -i "$DISPLAY" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$work/screen.rgb" || fail "could not capture the screen"
  if [ -n "$shots" ]; then
    mkdir -p "$shots"
    ffmpeg -nostdin -v error -y -f x11grab -video_size "$size" -i "$DISPLAY" -frames:v 1 \
      "$shots/window-$1.png" || fail "could not keep the capture"
  fi
}

# The left edge of the product mark (the one saturated thing in the sidebar's
# header) relative to the window's left edge, in the header band of the window
# at x, y.
mark_inset() {
  python3 - "$work/screen.rgb" "$(xdotool getdisplaygeometry)" "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
width, height = map(int, sys.argv[2].split())
x0, y0 = int(sys.argv[3]), int(sys.argv[4])
best = None
for y in range(max(0, y0 + 12), min(height, y0 + 48)):
    row = y * width * 3
    for x in range(max(0, x0), min(width, x0 + 300)):
        r, g, b = data[row + 3 * x : row + 3 * x + 3]
        if max(r, g, b) - min(r, g, b) > 80:
            best = x if best is None else min(best, x)
            break
print(-1 if best is None else best - x0)
PY
}

# Waits (the first drawing of Home included) for the mark's inset to fall
# within [lo, hi]; sets $inset.
inset_within() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  capture "$1"
  inset=$(mark_inset "$X" "$Y")
  [ "$inset" -ge "$2" ] && [ "$inset" -le "$3" ]
}
wait_inset() {
  poll 180 inset_within "$@" || fail "the header inset is $inset px ($1), expected $2..$3 (after 180 s)"
}

window_checks() {
  window=$(xdotool search --sync --onlyvisible --pid "$app_pid" 2>/dev/null | head -n1)
  [ -n "$window" ] || fail "xdotool found no window of tavrin"
  [ "$(xdotool getwindowname "$window")" = Tavrin ] || fail "title is $(xdotool getwindowname "$window")"
  # The page's environment, recorded at start-up: the inner size and the agent.
  local env_line=""
  environment_logged() {
    env_line=$(grep '"kind":"environment"' "$events" 2>/dev/null | head -n1)
    [ -n "$env_line" ]
  }
  poll 60 environment_logged || fail "the page recorded no environment within 60 s"
  echo "$env_line" | grep -q '"window":{"height":820,"width":1280}\|"window":{"width":1280,"height":820}' ||
    fail "the page's inner size is not 1280×820: $env_line"
  echo "$env_line" | grep -q '"userAgent":"Tavrin/0\.1\.4 (+' || fail "user agent: $env_line"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 820 ] || fail "the window is ${WIDTH}×${HEIGHT}"
  # The sidebar's header keeps 78 px for the window buttons (10 px of the
  # shell's margin before it).
  wait_inset normal 86 90
  # Smaller than the minimum is refused: the window settles at the minimum.
  xdotool windowsize "$window" 800 500
  at_minimum() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$WIDTH" = 1024 ] && [ "$HEIGHT" = 640 ]
  }
  poll 60 at_minimum || fail "resized to 800×500, the window is ${WIDTH}×${HEIGHT}"
  # Full screen: 12 px; and back.
  wmctrl -i -r "$window" -b add,fullscreen || fail "wmctrl could not ask for full screen"
  wait_inset fullscreen 20 24
  wmctrl -i -r "$window" -b remove,fullscreen || fail "wmctrl could not leave full screen"
  wait_inset restored 86 90
}

wanted=settings_get
wait_action settings_get || fail "no settings_get action in the event log within 180 s"
if [ "$mode" = video ]; then
  wanted=video_play
  window=$(xdotool search --sync --onlyvisible --pid "$app_pid" 2>/dev/null | head -n1)
  [ -n "$window" ] || fail "xdotool found no window of tavrin"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  # All photos: the grid asks for the thumbnails of its first page once the
  # page is in (a new thumb_prefetch). Until the keys are bound the shortcut
  # does nothing, so it is pressed again meanwhile.
  prefetches() {
    local n
    n=$(grep -c '"command":"thumb_prefetch"' "$events" 2>/dev/null)
    echo "${n:-0}"
  }
  before=$(prefetches)
  prefetched() { [ "$(prefetches)" -gt "$before" ]; }
  grid_shown() {
    xdotool key --window "$window" ctrl+2
    poll 10 prefetched
  }
  poll 180 grid_shown || fail "All photos (Ctrl+2) showed no page within 180 s"
  # The arrow selects the clip and the space bar opens it: the page handles the
  # two key presses in order.
  xdotool key --window "$window" Right
  xdotool key --window "$window" space
  wait_action video_play || fail "no video_play action in the event log within 180 s"
fi
if [ "$mode" = checks ]; then
  window_checks
  found="size, limits, title, user agent and full-screen inset as expected"
else
  echo "$found" | grep -q '"ok":true' || fail "the page reported: $found"
fi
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
