#!/usr/bin/env bash
# vorn's web build (scripts/build-web, in build-web/):
#   1. a whole-demo capture from vorn-node.js, compared byte for byte (every frame and
#      audio.wav) with the capture of the Linux build in LINUX_BUILD, made now from the same
#      sources;
#   2. the zip: one folder holding the page, its preview image, the README and the licence; the
#      programs name no folder of the machine that built them;
#   3. the page in headless Chromium, from a server on 127.0.0.1 and from the disk, as the zip
#      unpacks it (tests/web_tab.js): the start card and the click, Enter and Space, the audio
#      context running, the canvas at 3 s and 30 s against that capture, hidden and paused, F12,
#      the console on the tilde, Escape to the final card, a tap's controls, phone-sized cards;
#      Chromium's CPU beside a bare page's and the frame intervals are logged. Its screenshots
#      stay in build-web/web-*.png.
# Usage: tests/web.sh LINUX_BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux=$(cd "${1:?usage: tests/web.sh LINUX_BUILD}" && pwd)
web=$root/build-web
for f in vorn.html vorn-web.zip vorn-node.js; do
  [ -f "$web/$f" ] || { echo "web test: $web/$f is missing (scripts/build-web makes it)" >&2; exit 1; }
done
for tool in node chromium python3 unzip; do
  command -v "$tool" >/dev/null || { echo "web test: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "web test: FAIL: $*" >&2; exit 1; }

echo "-- node capture against the Linux one"
(cd "$linux" && ./vorn -capture "$work/linux" >"$work/linux.log" 2>&1) || { tail -n 5 "$work/linux.log"; fail "the Linux capture failed"; }
# This emscripten's loader breaks on node's own fetch; node reads the archive from the working folder.
t=$SECONDS
(cd "$linux" && node --no-experimental-fetch "$web/vorn-node.js" -capture "$work/node" >"$work/node.log" 2>&1) ||
  { tail -c 600 "$work/node.log"; fail "the node capture failed"; }
echo "   node capture: $((SECONDS - t)) s"
frames=$(find "$work/linux" -name 'frame_*.png' | wc -l)
[ "$frames" -gt 1000 ] || fail "the Linux capture holds only $frames frames"
diff -rq "$work/linux" "$work/node" >"$work/diff.txt" ||
  { head -n 5 "$work/diff.txt"; fail "the node capture differs from the Linux one ($(wc -l <"$work/diff.txt") files)"; }
echo "   equal: $frames frames and audio.wav"

echo "-- the zip"
unzip -q "$web/vorn-web.zip" -d "$work/zip"
top=$(ls "$work/zip")
[ "$(echo "$top" | wc -l)" -eq 1 ] && [[ $top == vorn-*-web ]] || fail "the zip holds more than one folder, or not vorn-VERSION-web: $top"
for f in vorn.html vorn-preview.png README.txt LICENSE; do
  [ -f "$work/zip/$top/$f" ] || fail "the zip's $top/ has no $f"
done
echo "   $top/: $(cd "$work/zip/$top" && ls | tr '\n' ' ')($(stat -c %s "$web/vorn-web.zip") bytes)"
# The programs name no folder of the machine that built them (the checkout, the dependency
# cache): the same sources give the same bytes from any clone.
cache=${XDG_CACHE_HOME:-$HOME/.cache}
for f in vorn.wasm vorn-node.wasm; do
  [ -f "$web/$f" ] || fail "build-web/$f is missing"
  ! grep -aqF -e "$root" -e "$cache" "$web/$f" || fail "build-web/$f names a folder of this machine ($root or $cache)"
done

echo "-- the page in headless Chromium"
python3 -m http.server -b 127.0.0.1 0 -d "$web" >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the HTTP server did not start"
rm -f "$web"/web-*.png
node tests/web_tab.js "$(command -v chromium)" "http://127.0.0.1:$port/vorn.html" "$work/linux" "$web" \
  "$work/zip/$top/vorn.html"
