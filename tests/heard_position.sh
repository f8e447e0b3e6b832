#!/usr/bin/env bash
# The heard position against a real sound server: a private PulseAudio with a null sink runs
# for the length of this script, the audio layer plays a module of clicks into it (natively
# and through SDL) while the sink's monitor is recorded, and the moment each click was heard
# is compared with the moment its row was reported. Where no server can be started, it says
# so and skips.
# Usage: tests/heard_position.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
command -v pulseaudio >/dev/null || { echo "heard position: pulseaudio is missing, skipped"; exit 0; }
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
if [ ! -S "$work/native" ]; then
  echo "heard position: no sound server could be started, skipped ($(head -n 1 "$work/server.log"))"
  exit 0
fi
export PULSE_SERVER=unix:$work/native SDL_AUDIODRIVER=pulseaudio SDL_VIDEODRIVER=dummy
"$build/tests" --gtest_filter='HeardPosition.*'
# The program itself plays into the server.
(cd "$build" && ./vorn -frames 3 >"$work/vorn.log" 2>&1) || { cat "$work/vorn.log"; echo "heard position: vorn failed" >&2; exit 1; }
echo "heard position: no failures"
