#!/usr/bin/env bash
# The heard position against a real sound server: a private PulseAudio with a null sink runs
# for the length of this script, the audio layer plays a module of clicks into it (natively
# and through SDL) while the sink's monitor is recorded, and the moment each click was heard
# is compared with the moment its row was reported.
# A missing pulseaudio fails (scripts/setup installs it). What lies outside the program (no
# server could be started, a machine too busy to judge the timing) skips with status 77 and the
# reason; with CI=true a skip fails instead.
# Usage: tests/heard_position.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
fail() { echo "heard position: $*" >&2; exit 1; }
skip() {
  [ "${CI:-}" = true ] && fail "$* (a skip fails this stage with CI=true)"
  echo "heard position: $*; skipped"
  exit 77
}
command -v pulseaudio >/dev/null || fail "pulseaudio is missing (scripts/setup installs it)"
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A user-level daemon of its own: no configuration but the two modules, nothing shared with a
# server the machine may already run.
export XDG_RUNTIME_DIR=$work HOME=$work
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr --log-level=error \
  -L "module-null-sink sink_name=vorn_null rate=44100" \
  -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" 2>"$work/server.log" &
server=$!
for _ in $(seq 50); do [ -S "$work/native" ] && break; sleep 0.1; done
[ -S "$work/native" ] || skip "no sound server could be started ($(head -n 1 "$work/server.log"))"
export PULSE_SERVER=unix:$work/native SDL_AUDIODRIVER=pulseaudio SDL_VIDEODRIVER=dummy
"$build/tests" --gtest_filter='HeardPosition.*' | tee "$work/tests.out"
# The program itself plays into the server.
(cd "$build" && ./vorn -frames 3 >"$work/vorn.log" 2>&1) || { cat "$work/vorn.log"; fail "vorn failed"; }
skipped=$(sed -n 's/^\[  SKIPPED \] \(HeardPosition\.[A-Za-z]*\).*/\1/p' "$work/tests.out" | sort -u | tr '\n' ' ')
[ -z "$skipped" ] || skip "not judged: ${skipped% }"
echo "heard position: no failures"
