#!/usr/bin/env bash
# scripts/run on a machine without a display, against the Release build in DIR (default build):
# --help, and a render that does not reach the demo's end (-frames, a signal) never replaces the
# whole one; one that does replaces it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
export VORN_RUN_BUILD=$dir SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
out=$(mktemp -d)
film=$dir/vorn.mp4 partial=$dir/vorn.partial.mp4
kept=
[ -e "$film" ] && { kept=$out/kept.mp4; mv "$film" "$kept"; }
restore() { rm -f "$film" "$partial"; [ -n "$kept" ] && mv "$kept" "$film"; rm -rf "$out"; }
trap restore EXIT

scripts/run --help >"$out/help" 2>&1 || fail "scripts/run --help exited $?"
grep -q "^usage: scripts/run" "$out/help" || fail "scripts/run --help: $(cat "$out/help")"
[ -e "$film" ] || [ -e "$partial" ] && fail "scripts/run --help rendered something"

echo "a film of an earlier render" >"$out/old"
# Each case: what it is, the options, whether the render is whole.
while IFS='|' read -r what options whole; do
  cp "$out/old" "$film"
  rm -f "$partial"
  status=0
  if [ "$what" = "SIGTERM" ]; then
    # A render stopped by a signal to its process group, once it has started to write (a
    # background job ignores SIGINT, so the terminal's Ctrl-C cannot be played here).
    setsid scripts/run $options >"$out/log" 2>&1 &
    pid=$!
    for _ in $(seq 600); do [ -e "$partial.part" ] && break; sleep 0.1; done
    sleep 1
    kill -TERM -- -"$pid" 2>/dev/null || true
    wait "$pid" || status=$?
    [ "$status" -eq 143 ] || fail "SIGTERM: scripts/run exited $status, not 143"
  else
    scripts/run $options >"$out/log" 2>&1 || status=$?
  fi
  if [ "$whole" = yes ]; then
    [ "$status" -eq 0 ] || fail "$what: status $status: $(tail -5 "$out/log")"
    ! cmp -s "$film" "$out/old" || fail "$what: the whole render did not replace vorn.mp4"
    [ ! -e "$partial" ] || fail "$what: left $partial"
  else
    cmp -s "$film" "$out/old" || fail "$what: a render stopped early replaced vorn.mp4"
    [ -s "$partial" ] || fail "$what: no $partial left: $(tail -5 "$out/log")"
    grep -q "left as $partial" "$out/log" || fail "$what: does not say where the render is: $(tail -5 "$out/log")"
  fi
done <<'CASES'
-frames 5|-frames 5|no
SIGTERM||no
ended by its end marker|-demo_setEndTime 0 4|yes
CASES

[ "$failures" -eq 0 ] || { echo "run_script: $failures failures" >&2; exit 1; }
echo "run_script: no failures"
