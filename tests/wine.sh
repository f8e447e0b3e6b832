#!/usr/bin/env bash
# vorn for Windows, under wine: for each cross build build-windows-ARCH/ (scripts/build-windows)
#   1. the zip holds one folder with the program, SDL2.dll, the archive, the licence and a
#      README.txt with every option of README.md, and its programs name no folder of the build
#      machine; tests.exe, whole, as one process, every test it skips named with its reason;
#   2. a whole-demo capture from vorn.exe, compared byte for byte (every frame and audio.wav)
#      with the capture of the Linux build in LINUX_BUILD; a second capture into that folder
#      refused; a video path refused with its reason;
#   3. vorn.exe in a real X window under Xvfb, with SDL's windows video driver and each of its
#      Windows audio drivers over ALSA's null device, and full screen: the window's screenshot must
#      show the picture, and the run ends with status 0.
# Usage: tests/wine.sh LINUX_BUILD ARCH...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux=$(cd "${1:?usage: tests/wine.sh LINUX_BUILD ARCH...}" && pwd)
shift
[ $# -gt 0 ] || { echo "usage: tests/wine.sh LINUX_BUILD ARCH..." >&2; exit 2; }
for tool in wine Xvfb xdotool ffmpeg unzip flock; do
  command -v "$tool" >/dev/null || { echo "wine test: $tool is missing (scripts/build-windows installs wine)" >&2; exit 1; }
done

export WINEPREFIX=${XDG_CACHE_HOME:-$HOME/.cache}/vorn-windows/wine
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One run at a time per wine prefix: each run ends the prefix's wine session (wineserver -k),
# which would kill the programs of a second run sharing it.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
if ! flock -n 9; then
  echo "wine test: waiting for another run that uses $WINEPREFIX"
  flock 9
fi
work=$(mktemp -d)
display=:$((300 + RANDOM % 500))
pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "wine test: $*" >&2; exit 1; }
say() { echo "wine test: $*"; }

# Wine's desktop process keeps the display of the first program of a session: every wine run
# here sees the Xvfb display (the headless ones choose SDL's dummy driver), in a session of its own.
wineserver -k 2>/dev/null || true
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 9>&- &
pids+=($!)
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "making the wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || fail "wineboot could not make $WINEPREFIX"
fi

# The Linux capture, the reference for every architecture.
say "capture from the Linux build"
(cd "$linux" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./vorn -capture "$work/linux") >"$work/linux.out" 2>&1 ||
  { cat "$work/linux.out" >&2; fail "the Linux capture failed"; }
frames=$(ls "$work/linux" | grep -c '^frame_')

# Sound under wine goes to ALSA; its null device stands in for a sound card. A configuration of
# its own: the machine's may name plugins that exist for one architecture only.
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$work/alsa-null.conf"


# Pixels of a screen rectangle brighter than a grey level; also keeps the screenshot.
bright_pixels() {  # x y w h level png
  ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i "$display" -frames:v 1 \
    -vf "crop=$3:$4:$1:$2" "$6"
  ffmpeg -loglevel error -i "$6" -vf format=gray -f rawvideo - |
    od -An -tu1 -v | awk -v l="$5" '{for (i = 1; i <= NF; i++) if ($i > l) n++} END {print n + 0}'
}

for arch in "$@"; do
  out=$root/build-windows-$arch
  [ -f "$out/vorn.exe" ] && [ -f "$out/tests.exe" ] || fail "$out has no vorn.exe and tests.exe (run scripts/build-windows $arch)"
  cmp -s "$out/ek-vorn.dat" "$linux/ek-vorn.dat" || fail "$arch: ek-vorn.dat differs from the Linux build's"
  zip=$out/vorn-windows-$arch.zip
  version=$(sed -n 's/^project(vorn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  folder=vorn-$version-windows-$arch
  held=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
  want=$(printf "$folder/%s " LICENSE.txt README.txt SDL2.dll ek-vorn.dat vorn.exe)
  [ "$held" = "$want" ] || fail "$arch: $zip holds $held, not $want"
  unzip -p "$zip" "$folder/README.txt" >"$work/readme-$arch.txt"
  head -n 1 "$work/readme-$arch.txt" | grep -qF "vorn $version for Windows ($arch)" ||
    fail "$arch: the zip's README.txt does not begin with its version: $(head -n 1 "$work/readme-$arch.txt")"
  unzip -p "$zip" "$folder/LICENSE.txt" | tr -d '\r' | cmp -s - "$root/LICENSE" || fail "$arch: the zip's LICENSE.txt is not LICENSE"
  # The shipped files name no folder of the machine that built them (the checkout, the cache).
  cache=${XDG_CACHE_HOME:-$HOME/.cache}
  for f in vorn.exe SDL2.dll; do
    unzip -p "$zip" "$folder/$f" >"$work/shipped-$f"
    ! grep -aqF -e "$root" -e "$cache" "$work/shipped-$f" || fail "$arch: $f names a folder of this machine ($root or $cache)"
  done
  options=$(sed -n 's/^| `\([-+][-a-z<>]*\).*/\1/p' "$root/README.md")
  [ -n "$options" ] || fail "README.md's table of options was not found"
  for option in $options; do
    grep -q -- "^  $option[ ,]" "$work/readme-$arch.txt" || fail "$arch: the zip's README.txt lacks the option $option"
  done
  say "$arch: the zip holds $held; its README.txt has the $(echo $options | wc -w) options"

  say "$arch: tests.exe"
  # Wine reuses process ids, and some tests name their folders by theirs: a run cut off before
  # could leave one that the next would trip over.
  rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/vorn*
  (cd "$out" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy wine ./tests.exe) >"$work/tests-$arch.out" 2>&1 ||
    { grep -E '^\[  FAILED|Failure' "$work/tests-$arch.out" >&2 || tail -n 30 "$work/tests-$arch.out" >&2
      fail "$arch: tests.exe failed (status $?)"; }
  say "$arch: $(grep -E '^\[  PASSED  \]' "$work/tests-$arch.out")"
  # A test that skips itself under Windows passes silently in the count above: name each, and why.
  skipped=$(grep -cE '^\[  SKIPPED \] [A-Za-z_0-9]+\.[A-Za-z_0-9]+ \(' "$work/tests-$arch.out" || true)
  if [ "$skipped" -gt 0 ]; then
    say "$arch: $skipped test(s) SKIPPED inside tests.exe:"
    grep -B3 -E '^\[  SKIPPED \] [A-Za-z_0-9]+\.[A-Za-z_0-9]+ \(' "$work/tests-$arch.out" |
      grep -vE '^\[ RUN|^--$' | sed 's/^/    /'
  fi

  say "$arch: whole-demo capture from vorn.exe"
  (cd "$out" && wine ./vorn.exe -capture "Z:$work/$arch") >"$work/capture-$arch.out" 2>&1 ||
    { tail -n 5 "$work/capture-$arch.out" >&2; fail "$arch: the capture failed"; }
  diff -rq "$work/linux" "$work/$arch" >"$work/diff-$arch.txt" 2>&1 ||
    { head -n 5 "$work/diff-$arch.txt" >&2; fail "$arch: the capture differs from Linux ($(wc -l <"$work/diff-$arch.txt") files)"; }
  say "$arch: capture equals the Linux one ($frames frames and audio.wav, byte for byte)"

  # A second capture into that folder is refused, and the folder is left as it was.
  status=0
  (cd "$out" && wine ./vorn.exe -capture "Z:$work/$arch" -frames 5) >"$work/again-$arch.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$arch: a second capture into one folder ended with status $status, not 1"
  grep -q "already holds a capture" "$work/again-$arch.out" ||
    { cat "$work/again-$arch.out" >&2; fail "$arch: a second capture into one folder did not say why it was refused"; }
  diff -rq "$work/linux" "$work/$arch" >/dev/null 2>&1 || fail "$arch: a refused capture changed the folder"
  say "$arch: a second capture into the folder is refused"

  # No ffmpeg on Windows yet: a video path is refused up front, saying what to do instead.
  status=0
  (cd "$out" && wine ./vorn.exe -capture "Z:$work/$arch.mp4") >"$work/video-$arch.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$arch: a video capture ended with status $status, not 1"
  grep -q "capture to a folder" "$work/video-$arch.out" || fail "$arch: a video capture did not say why it was refused"
  ! ls "$work/$arch.mp4"* >/dev/null 2>&1 || fail "$arch: a refused video capture left files behind"

  # Windowed at scale 2 with each audio driver, and full screen (the picture letterboxed).
  for case in "wasapi 640x400" "directsound 640x400" "winmm 640x400" "wasapi 1280x1024 -fullscreen"; do
    read -r driver want mode <<<"$case"
    name=$driver${mode:+-fullscreen}
    shot=$out/wine-window-$name.png
    # The window of the case before may outlive its process for a moment: wait until it is gone,
    # so that the search below finds this run's window.
    for _ in $(seq 100); do xdotool search --name '^vorn$' >/dev/null 2>&1 || break; sleep 0.1; done
    (cd "$out" && ALSA_CONFIG_PATH=$work/alsa-null.conf SDL_VIDEODRIVER=windows SDL_AUDIODRIVER=$driver \
      exec wine ./vorn.exe $mode -frames 420) >"$work/window-$arch-$name.out" 2>&1 &
    pid=$!
    pids+=($pid)
    id=
    for _ in $(seq 200); do
      id=$(xdotool search --name '^vorn$' 2>/dev/null | head -n 1) && [ -n "$id" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$id" ] || { cat "$work/window-$arch-$name.out" >&2; fail "$arch, $name: no window named vorn appeared"; }
    sleep 3  # past the loading bar, into the particle picture
    geometry=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null) ||
      { cat "$work/window-$arch-$name.out" >&2; fail "$arch, $name: the window vanished before it was measured"; }
    eval "$geometry"
    [ "${WIDTH}x${HEIGHT}" = "$want" ] || fail "$arch, $name: window is ${WIDTH}x${HEIGHT}, expected $want"
    lit=$(bright_pixels "$X" "$Y" "$WIDTH" "$HEIGHT" 8 "$shot")
    [ "$lit" -gt 100 ] || fail "$arch, $name: the picture did not reach the screen ($lit lit pixels, $shot)"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$work/window-$arch-$name.out" >&2; fail "$arch, $name: exit status $status"; }
    say "$arch: $name ok (${WIDTH}x${HEIGHT}, $lit lit pixels, $shot)"
  done
done
say "all passed"
