#!/usr/bin/env bash
# The demo in a real X window under Xvfb: windowed at scale 2 and full screen under a window
# manager; the picture reaches the screen, the window's class is the desktop entry's
# StartupWMClass and it shows the program's icon, Escape ends
# the run with status 0, a run started with no terminal that cannot start says why in a
# message box, and a run whose X server goes away (a logout) ends instead of hanging.
# Usage: tests/xvfb.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
for tool in Xvfb xdotool xprop xwininfo ffmpeg openbox; do
  command -v "$tool" >/dev/null || { echo "xvfb test: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
pids+=($xvfb_pid)
export DISPLAY=$display
unset SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

fail() { echo "xvfb test: $*" >&2; exit 1; }
wm_class=$(sed -n 's/^StartupWMClass=//p' "$(dirname "$0")/../data/vorn.desktop.in")
[ -n "$wm_class" ] || fail "the desktop entry names no StartupWMClass"

# Count the pixels of a screen rectangle brighter than a grey level.
bright_pixels() {  # x y w h level
  ffmpeg -loglevel error -f x11grab -video_size 1280x1024 -i "$display" -frames:v 1 \
    -vf "crop=$3:$4:$1:$2,format=gray" -f rawvideo - |
    od -An -tu1 -v | awk -v l="$5" '{for (i = 1; i <= NF; i++) if ($i > l) n++} END {print n + 0}'
}

wait_window() {  # pid: that program's window, never one of a run that is still closing
  for _ in $(seq 100); do
    id=$(xdotool search --all --pid "$1" --name '^vorn$' 2>/dev/null | head -n 1) && [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  fail "no window named vorn appeared"
}

run_case() {  # name expected-geometry vorn-args...
  local name=$1 want=$2; shift 2
  (cd "$build" && exec ./vorn -nosound "$@") >"$work/$name.out" 2>&1 &
  local pid=$!
  pids+=($pid)
  local id; id=$(wait_window "$pid")
  sleep 3  # past the loading bar, into the particle picture
  eval "$(xdotool getwindowgeometry --shell "$id")"
  [ "${WIDTH}x${HEIGHT}" = "$want" ] || fail "$name: window is ${WIDTH}x${HEIGHT}, expected $want"
  # No GPU here: frames go through the window surface, and no GL stack is loaded for them.
  if grep -qE 'swrast_dri|libGLX_mesa' "/proc/$pid/maps"; then fail "$name: a software GL renderer was loaded"; fi
  # The class the desktop entry's StartupWMClass names, so the desktop ties the window to it,
  # and the icon the package installs (the archive's 64 px one).
  local class; class=$(xprop -id "$id" WM_CLASS)
  [ "$class" = "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" ] || fail "$name: $class, not the desktop entry's $wm_class"
  local icon; icon=$(xprop -id "$id" _NET_WM_ICON)
  [[ $icon == *"Icon (64 x 64)"* ]] || fail "$name: the window has no 64 x 64 icon: ${icon:0:80}"
  local lit; lit=$(bright_pixels "$X" "$Y" "$WIDTH" "$HEIGHT" 8)
  [ "$lit" -gt 100 ] || fail "$name: the picture did not reach the screen ($lit lit pixels)"
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id" 2>/dev/null || true
  # Down and up in separate window updates: a press and release seen in one pump is no press.
  xdotool keydown Escape; sleep 0.2; xdotool keyup Escape
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "$name: Escape did not end the run"
  wait "$pid" || fail "$name: exit status $?"
  echo "xvfb test: $name ok (${WIDTH}x${HEIGHT} at $X,$Y, $lit lit pixels)"
}

# The picture of a window as raw 24-bit RGB at the frame's own 320 × 200 (every other pixel of a
# scale-2 window), and a PNG's the same way: the two compare byte for byte.
window_rgb() {  # x y out
  ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i "$display" -frames:v 1 \
    -vf "crop=640:400:$1:$2,format=rgb24,scale=320:200:flags=neighbor" -f rawvideo -pix_fmt rgb24 "$3"
}
png_rgb() { ffmpeg -loglevel error -y -i "$1" -f rawvideo -pix_fmt rgb24 "$2"; }

# The live console, typed with xdotool: the font, a tuning line, a listing, completion, F1 and
# F12, and a jump to the title.
console_case() {
  local out=$work/console.out shots=$work/shots
  mkdir -p "$shots"
  ln -s "$build/ek-vorn.dat" "$shots/"  # the archive is read from the working folder
  (cd "$shots" && exec "$build/vorn" -nosound) >"$out" 2>&1 &
  local pid=$!
  pids+=($pid)
  local id; id=$(wait_window "$pid")
  sleep 8  # past the opening's rise out of black
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  # Below the console: the opening's lanterns, turned down to a fifth, light far less of the
  # wall, where without the key they grow brighter as the opening rises out of black. (The key
  # is keyed where the music is and holds to the end, the track's only one.)
  local before; before=$(bright_pixels "$X" $((Y + 200)) 640 200 30)
  xdotool key grave; sleep 0.2
  xdotool type --delay 20 'track_keyNow seam_glow 0.2'; xdotool key Return
  sleep 2
  local after; after=$(bright_pixels "$X" $((Y + 200)) 640 200 30)
  [ $((after * 10)) -lt $((before * 8)) ] || fail "console: track_keyNow seam_glow 0.2 left the picture as it was ($before, then $after bright pixels)"
  xdotool type --delay 20 'cvarlist muck'; xdotool key Return
  xdotool type --delay 20 'echo muck_maxPa'; xdotool key Tab; xdotool key Return
  sleep 0.5
  ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i "$display" -frames:v 1 \
    -vf "crop=640:400:$X:$Y" "$build/xvfb-console.png"
  grep -q '^\]track_keyNow seam_glow 0.2$' "$out" || fail "console: the typed line did not run"
  # Every one of Muck's cvars, as many as the same line lists on standard input without a window.
  local muck; muck=$(printf 'waitframe\ncvarlist muck\n' | SDL_VIDEODRIVER=dummy "$build/vorn" -nosound -console -frames 30 \
    -noloading 2>/dev/null | sed -n 's/^\([0-9][0-9]*\) cvars$/\1/p')
  [ -n "$muck" ] && [ "$muck" -ge 12 ] || fail "console: without a window, cvarlist muck listed no cvars ('$muck')"
  [ "$(grep -c '^  muck_' "$out")" = "$muck" ] && grep -q "^$muck cvars\$" "$out" ||
    fail "console: cvarlist muck did not list Muck's $muck cvars"
  grep -q '^muck_maxParticles$' "$out" || fail "console: Tab did not complete muck_maxPa"
  # The open console's edge: a line of colour across the window at the panel's foot.
  [ "$(bright_pixels "$X" $((Y + 198)) 640 2 60)" -gt 1000 ] || fail "console: no console drawn"

  # Escape closes it; F1 holds the picture, F12 writes it, equal to what the window shows.
  xdotool key Escape; sleep 0.2
  xdotool key F1; sleep 0.3
  xdotool key F12; sleep 0.5
  window_rgb "$X" "$Y" "$work/window.rgb"
  local shot; shot=$(sed -n 's/^screenshot: wrote //p' "$out" | tail -n 1)
  [ -f "$shot" ] && [ "$(dirname "$shot")" = "$shots" ] || fail "console: F12 wrote no screenshot in the working folder ($shot)"
  png_rgb "$shot" "$work/shot.rgb"
  cmp -s "$work/shot.rgb" "$work/window.rgb" || fail "console: the screenshot differs from the frame shown"
  xdotool key F1

  # demo_seek 2 0: the title rises out of black in one second and then is the title card itself.
  xdotool key grave; xdotool type --delay 20 'demo_seek 2 0'; xdotool key Return; xdotool key grave
  sleep 1.3
  "$build/vorn-image" export "$build/data/muck.dil" title "$work/title.png" >/dev/null
  png_rgb "$work/title.png" "$work/title.rgb"
  window_rgb "$X" "$Y" "$work/window.rgb"
  cmp -s "$work/title.rgb" "$work/window.rgb" || fail "console: demo_seek 2 0 did not show the title"

  xdotool keydown Escape; sleep 0.2; xdotool keyup Escape
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "console: Escape did not end the run"
  wait "$pid" || fail "console: exit status $?"
  echo "xvfb test: console ok ($before, then $after bright pixels; screenshot and title equal to the window)"
}

run_case windowed 640x400
console_case
run_case aspect 640x480 -aspect

# Started from a desktop's menu (no terminal on any standard stream) on a machine with no sound
# device: the reason it did not start is shown in a message box, and closing the box ends the
# run with status 1.
(cd "$build" && SDL_AUDIODRIVER=vorn-no-such-driver exec ./vorn) </dev/null >"$work/menu.out" 2>&1 &
pid=$!
pids+=($pid)
box=
for _ in $(seq 100); do
  box=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "vorn": ().*/\1/p' | head -n 1)
  [ -n "$box" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$box" ] || fail "menu start: no message box appeared: $(cat "$work/menu.out")"
eval "$(xdotool getwindowgeometry --shell "$box")"
ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i "$display" -frames:v 1 \
  -vf "crop=$WIDTH:$HEIGHT:$X:$Y" "$build/xvfb-message-box.png"
# Its one button, OK, sits in the middle of the box's lower part.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT * 78 / 100)) click 1
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "menu start: the run did not end when its message box was closed"
status=0
wait "$pid" || status=$?
[ "$status" -eq 1 ] || fail "menu start: exit status $status, not 1"
grep -q -- "-nosound runs the demo without a sound device" "$work/menu.out" ||
  fail "menu start: the reason was not printed as well: $(cat "$work/menu.out")"
echo "xvfb test: menu start ok (a message box of ${WIDTH}x$HEIGHT, build/xvfb-message-box.png; status 1)"

openbox >/dev/null 2>&1 &
openbox_pid=$!
pids+=($openbox_pid)
sleep 1
run_case fullscreen 1280x1024 -fullscreen
run_case fullscreen-aspect-integer 1280x1024 -fullscreen -aspect -integer

# A logout: the X server and the window manager end together under a full-screen window. Xlib
# ends the process; nothing on the way out may wait on the dead display.
(cd "$build" && exec ./vorn -nosound -fullscreen) >"$work/logout.out" 2>&1 &
pid=$!
pids+=($pid)
wait_window "$pid" >/dev/null
sleep 1
kill "$xvfb_pid" "$openbox_pid"
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "logout: the run did not end when the X server went away"
echo "xvfb test: logout ok (the run ended when its X server did)"
