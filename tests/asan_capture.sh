#!/usr/bin/env bash
# The whole demo captured by the sanitizer build in ASAN_DIR (default build-asan): every effect,
# every fade and the last seconds run under AddressSanitizer and UndefinedBehaviorSanitizer
# (float casts out of range included), to its end with status 0, and the frames and the sound
# are the Release build's in DIR (default build), byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build} asan=${2:-build-asan}
for program in "$dir/vorn" "$asan/vorn"; do
  [ -x "$program" ] || { echo "tests/asan_capture.sh: $program is not built" >&2; exit 1; }
done
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
(cd "$asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ./vorn -capture "$work/asan" >"$work/asan.log" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 30 "$work/asan.log" >&2
  echo "FAIL: the sanitizer build's whole-demo capture exited $status" >&2
  exit 1
fi
grep -q "complete" "$work/asan.log" || { tail -n 5 "$work/asan.log" >&2; echo "FAIL: the capture did not reach the demo's end" >&2; exit 1; }
(cd "$dir" && ./vorn -capture "$work/release" >"$work/release.log" 2>&1) || {
  tail -n 5 "$work/release.log" >&2
  echo "FAIL: the Release build's whole-demo capture failed" >&2
  exit 1
}
if ! diff -rq "$work/release" "$work/asan" >"$work/diff" 2>&1; then
  head -n 5 "$work/diff" >&2
  echo "FAIL: the sanitizer build's capture differs from the Release build's" >&2
  exit 1
fi
echo "the whole demo under the sanitizers: $(ls "$work/asan" | grep -c '^frame_') frames, status 0, the Release build's bytes"
